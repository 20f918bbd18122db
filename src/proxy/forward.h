#pragma once
// Sending a request on: to the server itself or through external proxies, and the browser's
// own CONNECT requests.

namespace sievo {

struct Conn;
struct ConnOps;
struct ProxyEntry;
struct Session;

// Room a proxy's reply line to CONNECT gets.
inline constexpr int kTunnelReplyLine = 1024;
// Longest request line written to the next hop, and the room kept for its version.
inline constexpr int kRequestLineMax = 4094;
inline constexpr int kVersionRoom = 12;

// The request operation of the plain socket table: 1 request sent and reply head read, 0 the
// request is finished, -1 the attempt may be retried.
[[nodiscard]] int SockRequest(Conn& remote, Conn* browser);
// The request operation of the SSL table: connect (or take a pooled SSL connection), start SSL
// with the certificate checks, send the request and read the reply head. 1, 0 or -1 as
// SockRequest.
[[nodiscard]] int SslRequest(Conn& remote, Conn* browser);

// Opens the CONNECT tunnels of the request's proxy chain. 1 with `out` set to the entry that
// receives the plain request (null: the request goes to the target through the tunnels); 0 on
// a write or read failure; -1 when a proxy refused (a 502 page went to the browser when
// error_pages is set).
[[nodiscard]] int OpenProxyTunnels(Conn& browser, Conn& remote, char letter, ProxyEntry*& out,
                                   bool error_pages);

// Writes the request line for the next hop: origin form to a server, absolute form to a
// proxy. 1, or -2 when the write failed.
[[nodiscard]] int SendRequestLine(Conn& browser, Conn& remote, char letter, ProxyEntry* proxy);

// Writes the request headers (when a remote is given) and relays the request body. Without a
// remote the body is read and dropped. 1 when everything went out, 0 otherwise.
[[nodiscard]] int SendHeadersAndBody(Conn& browser, Conn* remote);

// Sends headers and body, then reads the reply's status line and headers. 1, or 0 / -1 as the
// request operation.
[[nodiscard]] int SendAndReadHead(Conn& remote, Conn& browser);

// A CONNECT request: passed through, refused, or turned into a decrypted tunnel whose first
// inner request line is then in s.line. 1 when the request is to be served further (not a
// CONNECT, or a decrypted tunnel), 0 when the CONNECT is finished.
[[nodiscard]] int HandleConnect(Session& s, Conn& remote);

// Puts "https://" and the tunnel's host in front of an inner request's path.
void TunnelUrl(Session& s);

} // namespace sievo
