// The few desktop services the log uses, reached through the user-interface seam.
#pragma once

#include <string>
#include <string_view>

namespace sievo {

std::string DesktopClipboardGet();
// 1 when the clipboard took the text.
[[nodiscard]] int DesktopClipboardSet(std::string_view text);
// Asks for the log window and waits until it exists; 1 when the log is open afterwards.
[[nodiscard]] int DesktopLogOpenRequest();

} // namespace sievo
