#include "log/log.h"
#include "log/log_desktop.h"

namespace sievo {

void LogOpenWait() {
    if (!LogWants(kLogAny))
        DesktopLogOpenRequest();
    DesktopUiFlush();
}

} // namespace sievo
