#pragma once

#include <string_view>

namespace sievo {

// Full load of a configuration file; an empty path loads default.cfg of the program folder.
// On success the path becomes the current configuration. Returns 1 or 0; a failure is
// reported to the user here, the caller only goes on.
int LoadConfig(std::string_view path);

} // namespace sievo
