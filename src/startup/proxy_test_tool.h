#pragma once

#include <span>
#include <string>

namespace sievo {

// The command "--test-proxy ENTRY [--test-port N]": 0 when the test succeeded, 1 when it
// failed, 2 for bad usage.
[[nodiscard]] int TestProxyTool(std::span<const std::string> args);

} // namespace sievo
