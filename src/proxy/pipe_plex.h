#pragma once

namespace sievo {

struct Conn;

// Bytes moved per receive by the relays.
inline constexpr int kPipeStep = 16384;

// Relays raw bytes between the two sockets (not through the stream stages) until one side
// closes; after the browser's end of sending alone (a half-close) the server hears that end and
// is relayed on until it closes or stays silent for ServerTimeout. 1 when a side closed, 0 when
// a send failed, a side reported an error or the server's answer timed out.
[[nodiscard]] int SocPipePlex(Conn& browser, Conn& remote);

// SocPipePlex through the chains, for sides that speak SSL: the relay works on what the SSL
// layer decrypts, never on the records, and the browser's end (its close_notify or the
// socket's end) reaches an SSL server as close_notify before the socket's end. Without SSL on
// either side it is SocPipePlex. Results as SocPipePlex's.
[[nodiscard]] int ChainPipePlex(Conn& browser, Conn& remote);

} // namespace sievo
