#include "log/log.h"
#include "log/log_desktop.h"

namespace sievo {

// Lines reach the log's own store at once, so once the window exists there is nothing queued
// that would need to be waited for.
void LogOpenWait() {
    if (!LogWants(kLogAny)) (void)DesktopLogOpenRequest(); // optional
}

} // namespace sievo
