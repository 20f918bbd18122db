/*
 * The box comes first because std::exit never returns to the caller.
 */
#include "match/fatal_box.h"

#include "platform/ui_seam.h"

#include <cstdlib>

namespace sievo {

void FatalBox(const char* text) {
    AppErrorBox(text);
    std::exit(1);
}

} // namespace sievo
