#include "match/fatal_box.h"

#include <cstdio>
#include <cstdlib>

#if __has_include("platform/ui_seam.h")
#include "platform/ui_seam.h"
#endif

namespace sievo {

void FatalBox(const char* text) {
#if __has_include("platform/ui_seam.h")
    AppErrorBox(text);
#else
    std::fprintf(stderr, "Sievomat Application Error: %s\n", text);
#endif
    std::exit(1);
}

} // namespace sievo
