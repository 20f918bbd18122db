#pragma once
// How a request body is framed (RFC 9112 6.1, 6.3): "Content-Length", or
// "Transfer-Encoding: chunked" relayed with its framing intact. Anything else is refused, so
// that the proxy and the server never disagree about where a request ends.

namespace sievo {

struct Conn;
struct Session;

// Room of a chunk size line of a request body.
inline constexpr int kRequestChunkLine = 510;

// 1 when the request's body framing is unambiguous. Otherwise answers 400 (closing the
// connection) and returns 0.
[[nodiscard]] int CheckRequestFraming(Session& s);

// True when the request headers announce a chunked body.
bool RequestIsChunked(const Conn& browser);

// Moves a chunked request body from browser to remote (dropped when remote is null), chunk
// size lines, data and trailer as they came. 1 when the last chunk and the trailer went out.
[[nodiscard]] int RelayChunkedBody(Conn& browser, Conn* remote);

} // namespace sievo
