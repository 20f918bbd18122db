#pragma once

namespace sievo {

struct Conn;

// Bytes moved per receive by SocPipePlex.
inline constexpr int kPipeStep = 16384;

// Relays raw bytes between the two sockets (not through the stream stages) until one side
// closes; after the browser's end of sending alone (a half-close) the server hears that end and
// is relayed on until it closes or stays silent for ServerTimeout. 1 when a side closed, 0 when
// a send failed, a side reported an error or the server's answer timed out.
[[nodiscard]] int SocPipePlex(Conn& browser, Conn& remote);

} // namespace sievo
