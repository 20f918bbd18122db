#pragma once
// What the transport needs from the layers above it (the keep-alive pool, the error page). Their owners fill these in at start-up; an empty hook means the
// service is not there (nothing is pooled, an error reply carries no page text).

namespace sievo {

struct Conn;

struct ConnHooks {
    // 1 when a stored connection to conn's peer was handed to conn (socket, ops, SSL object).
    int (*pool_take)(Conn& remote) = nullptr;
    // 1 when conn's connection was stored; the caller must then not close it.
    int (*pool_store)(Conn& conn) = nullptr;
    // Writes the error page template around snippet, with arg (HTML-escaped) for its "%s".
    int (*error_page)(Conn& conn, const char* snippet, const char* arg) = nullptr;
};

ConnHooks& TransportHooks();

}  // namespace sievo
