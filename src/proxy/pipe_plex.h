#pragma once

namespace sievo {

struct Conn;

// Bytes moved per receive by SocPipePlex.
inline constexpr int kPipeStep = 16384;

// Relays raw bytes between the two sockets (not through the stream stages) until one side
// ends. 1 when one side closed, 0 when a send failed or a side reported an error.
[[nodiscard]] int SocPipePlex(Conn& browser, Conn& remote);

} // namespace sievo
