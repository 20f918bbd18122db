#pragma once
// One request of a browser connection: parsing, bypass rules, URL commands, request header
// filters, and forwarding with its retries.

namespace sievo {

struct Conn;
struct Session;

// A GET is attempted this many times in all while its attempts fail, this far apart.
inline constexpr int kGetAttempts = 20;
inline constexpr unsigned kRetryDelayMs = 500;

// Serves the request whose line is in s.line. Nonzero when the browser connection may carry
// another request.
[[nodiscard]] int ServeRequest(Session& s, Conn& remote);

// Whether conn stays open after this message, from its version and its "Connection" (and
// "Proxy-Connection") headers, which are removed. Sets or clears KeepAlive; returns it.
bool DecideKeepAlive(Conn& conn);

// Sets the "Host" header from the URL when it is missing or the URL was rewritten. 1 when the
// header was set or added.
int FixHostHeader(Session& s);

// Answers the browser with a 302 to the request's URL when JumpReply is set. 1 when sent.
[[nodiscard]] int SendJump(Session& s);

// Logs the head of the request (browser side) or of the reply (server side).
void LogMessageHead(Conn& conn);

// Turns the request into one for the killed page (or picture) of the html folder.
void KillRequest(Session& s);

// Picks the remote ConnOps for the request: local file, SSL or plain socket.
void ChooseRemoteOps(Session& s, Conn& remote);

} // namespace sievo
