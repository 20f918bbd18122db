#pragma once
// What the user reads when the listener cannot start: the cause in words, the address and the
// system's own text, and what to do about it.

#include <string>

namespace sievo {

// The sentence for a failed bind or listen of `address` ("127.0.0.1:8080"); err is the errno
// value, 0 for a port outside 1 to 65535.
std::string ListenFailureText(int port, const std::string& address, int err);

// The latest failure's sentence, empty while the listener is fine.
std::string LastListenFailure();
void SetListenFailure(const std::string& text);

} // namespace sievo
