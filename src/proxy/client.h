#pragma once

#include <cstdint>

namespace sievo {

// The client thread body: serves one admitted browser connection. The listener starts a new
// thread (default stack size) for each one and calls this in it. Takes ownership of `fd`, an
// accepted TCP socket that the listener has already registered (SockRegister again is
// harmless), so it must be closed with SockRelease; `peer` is the browser's IPv4 address in
// network byte order. Returns 0 when the connection is finished.
int StartClient(int fd, uint32_t peer);

} // namespace sievo
