#pragma once
// Making the Qt desktop at start-up.

namespace sievo {

class UiSeam;

// The application id: the .desktop file's name, the window class, the Wayland app id.
inline constexpr const char* kAppId = "sievomat";

// True when the display the environment names can be reached (so Qt will not abort).
bool DisplayReachable();
// The QApplication and the Qt seam, or nullptr when no display can be reached.
UiSeam* MakeDesktop(int& argc, char** argv);

} // namespace sievo
