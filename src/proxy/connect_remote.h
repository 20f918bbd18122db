#pragma once

namespace sievo {

struct Conn;
struct Session;

// One attempt at forwarding the request and relaying its reply. 1 or 0 when the request is
// finished (the reply was relayed, an error page was sent, or nothing more can be done); -1
// when the attempt failed and may be retried; -2 when the request line was replaced and the
// request must be sent again to the new target (a failed write of the request line too).
[[nodiscard]] int ConnectRemote(Session& s, Conn& remote, int attempts_left);

} // namespace sievo
