#pragma once

#include "core/app_state.h"

#include <string>

namespace sievo {

// True when arg names a configuration file (".cfg" or ".svmat", any case). Removes one pair
// of surrounding double quotes from arg first, in place.
bool IsConfigArg(std::string& arg);

// Starts the AutoRun entry unless Ctrl is held: a program file is started (with the pending
// argument as its one argument) or, when it still runs, raised; anything else is opened as a
// document or URL, without the argument.
void RunAutoRun(AppState& state);

} // namespace sievo
