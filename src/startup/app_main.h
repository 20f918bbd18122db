#pragma once

#include "core/app_state.h"

namespace sievo {

class UiSeam;

// Makes the windowed desktop on this thread, or returns nullptr when there is none to reach.
// It lives until the process ends.
using DesktopMaker = UiSeam* (*)(int& argc, char** argv);

// True when the environment names a display (DISPLAY or WAYLAND_DISPLAY).
bool DisplayNamed();

// The whole program: options, program folder, start-up, the UI loop and shutdown. With a
// desktop maker, a display named in the environment and no --headless, the windowed desktop
// is used. Returns the process exit code.
[[nodiscard]] int AppMain(int argc, char** argv, DesktopMaker desktop = nullptr);

// Steps of start-up that must hold before the configuration loads. 1, or 0 when this
// process should end with 0 (another instance got the argument).
[[nodiscard]] int AppInit(AppState& state);

// Shutdown, in order: connections, tray, loaded subsystems, the AutoRun program.
void AppCleanup(AppState& state);

// Puts back the port given with --port after a configuration load changed Port.
void ApplyPortOverride();

} // namespace sievo
