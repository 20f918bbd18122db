// The last word before the process gives up.
#pragma once

namespace sievo {

// Shows text in the application error box, then ends the process with exit code 1.
[[noreturn]] void FatalBox(const char* text);

} // namespace sievo
