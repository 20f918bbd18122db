#pragma once

#include <string>

namespace sievo {

// UI thread: what the argument of a second start does here. A configuration file (or an
// empty text: the default configuration) is loaded; anything else goes to the AutoRun
// program as its pending argument.
void OpenArgument(std::string text);

} // namespace sievo
