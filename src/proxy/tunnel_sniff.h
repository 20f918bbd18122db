#pragma once
// A tunnel the browser asked for need not carry TLS: browsers send plain WebSockets and other
// protocols through CONNECT too. Its first bytes tell which it is.

namespace sievo {

struct Conn;

enum class TunnelStart {
    Tls,   // a TLS handshake record
    Http,  // a request line's method and a blank
    Other, // anything else
    None,  // nothing came in time, or the browser closed
};

// Looks at the first bytes the browser sends (those read ahead with the CONNECT count) without
// using them up; waits up to timeout_s seconds for them.
[[nodiscard]] TunnelStart SniffTunnel(Conn& browser, int timeout_s);

} // namespace sievo
