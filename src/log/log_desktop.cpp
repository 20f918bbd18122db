/*
 * Forwards the log's clipboard and window requests to the object Ui() gives, returning its results
 * unchanged.
 */
#include "log/log_desktop.h"

#include "platform/ui_seam.h"

namespace sievo {

std::string DesktopClipboardGet() {
    return Ui().ClipboardGet();
}

int DesktopClipboardSet(std::string_view text) {
    return Ui().ClipboardSet(text);
}

int DesktopLogOpenRequest() {
    return Ui().LogOpenRequest();
}

} // namespace sievo
