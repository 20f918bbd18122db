#pragma once
// "sievomat --check FILE [--write OUT]": reads FILE as a full load would, without starting the
// proxy, and tells what was dropped, as `nginx -t` does for its files.

#include <span>
#include <string>

namespace sievo {

// Prints each dropped record and why on stderr, then one summary line; with --write also
// writes the loaded configuration to OUT. 0 when nothing was dropped (and OUT was written),
// 1 otherwise, 2 for bad arguments.
[[nodiscard]] int CheckConfigTool(std::span<const std::string> args);

} // namespace sievo
