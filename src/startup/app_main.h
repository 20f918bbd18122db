#pragma once

#include "core/app_state.h"

namespace sievo {

// The whole program: options, program folder, start-up, the UI loop and shutdown. Returns
// the process exit code.
[[nodiscard]] int AppMain(int argc, const char* const* argv);

// Steps of start-up that must hold before the configuration loads. 1, or 0 when this
// process should end with 0 (another instance got the argument).
[[nodiscard]] int AppInit(AppState& state);

// Shutdown, in order: connections, tray, loaded subsystems, the AutoRun program.
void AppCleanup(AppState& state);

// Puts back the port given with --port after a configuration load changed Port.
void ApplyPortOverride();

} // namespace sievo
