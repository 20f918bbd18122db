#pragma once

// One running instance per program folder. The first start holds a lock file and listens on
// a UNIX socket (mode 0600, in $XDG_RUNTIME_DIR, else in the program folder); a later start
// hands its argument over through it and ends.

#include <functional>
#include <string>

namespace sievo {

inline constexpr size_t kHandoverMax = 65536; // longest argument taken from a second start
inline constexpr int kHandoverWaitMs = 800;   // a second start gives up after this

// Where the socket lives for this program folder; runtime_dir may be empty.
std::string InstanceSocketPath(const std::string& folder, const std::string& runtime_dir);

// Returns 1 when this is the only instance: then on_argument(text) is called, on a thread of
// the instance server, for every argument handed over until SingleInstanceRelease. Returns 0
// when another instance runs and was given `arg` (this process should end with 0). Returns -1
// when the check could not be made (run anyway).
[[nodiscard]] int SingleInstanceClaim(const std::string& socket_path, const std::string& arg,
                                      std::function<void(std::string)> on_argument);

// The port the instance that took a handed-over argument listens on, 0 when it did not say
// (set by SingleInstanceClaim when it returned 0).
int RunningInstancePort();

// Stops the instance server and removes its socket.
void SingleInstanceRelease();

} // namespace sievo
