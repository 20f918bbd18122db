#pragma once
// What the transport needs from the layers above it (the keep-alive pool, the error page,
// the external proxy list). Their owners fill these in at start-up; an empty hook means the
// service is not there (nothing is pooled, an error reply carries no page text).

#include <cstdint>

namespace sievo {

struct Conn;
union PeerAddr;

struct ConnHooks {
    // 1 when a stored connection to conn's peer was handed to conn (socket, ops, SSL object).
    int (*pool_take)(Conn& remote) = nullptr;
    // 1 when conn's connection was stored; the caller must then not close it.
    int (*pool_store)(Conn& conn) = nullptr;
    // Writes the error page template around snippet, with arg (HTML-escaped) for its "%s".
    int (*error_page)(Conn& conn, const char* snippet, const char* arg) = nullptr;
    // Resolves the request's external proxy chain (marking entries that do not resolve as
    // bad) and fills *out with the first entry's address and port; 1, or 0 when it has none.
    int (*proxy_resolve)(Conn& conn, Conn* browser, PeerAddr* out) = nullptr;
    // Marks the request's external proxy bad after a failed connect; returns its host name.
    const char* (*proxy_failed)(Conn& conn) = nullptr;
};

ConnHooks& TransportHooks();

} // namespace sievo
