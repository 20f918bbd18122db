#pragma once

#include <string>

namespace sievo {

// UI thread: what the argument of a second start does here. A configuration file (or an
// empty text: the default configuration) is loaded and, when that worked, reported as "New
// Config File Loaded"; anything else is shown in the browser through the proxy.
void OpenArgument(std::string text);

// The text a second start hands over for its argument: a configuration file, or a file
// that exists, named relative to `cwd` becomes an absolute path (the running instance has a
// working folder of its own); anything else goes as it is.
std::string HandoverText(const std::string& arg, const std::string& cwd);

} // namespace sievo
