#pragma once
// Request line parsing: method, URL parts, version, URL commands and local requests.

#include <cstdint>
#include <initializer_list>

namespace sievo {

struct RequestInfo;
struct Session;

// A parse fails when the fixed "/" it inserts would lie further than this into the line.
inline constexpr int kPathInsertMax = 2048;
// A CONNECT line whose target text is longer than this is refused.
inline constexpr int kConnectRestMax = 799;

// Parses the session's line buffer into s.req. 1 when the line parsed; 0 otherwise, and then
// ReqFlags::BadRequest tells whether a 501 reply is due (clear when a URL command answered
// the request itself).
[[nodiscard]] int ParseRequestLine(Session& s);

// Replaces the request line with one for url (same method and version) and parses it; jump
// asks for a redirect to the browser instead of forwarding. 1 when the request now carries
// the new URL; 0 leaves the request as it was (also when the line was already rewritten).
[[nodiscard]] int RewriteRequest(Session& s, const char* url, bool jump);

// The 1-based index of the path's file extension in list (compared without case), or 0.
int ExtensionIn(const RequestInfo& req, std::initializer_list<const char*> list);

// 0 (with a warning in the log) for the ports a browser must not reach through the proxy.
int PortAllowed(unsigned port);

} // namespace sievo
