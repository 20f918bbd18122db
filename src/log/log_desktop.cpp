#include "log/log_desktop.h"

#if __has_include("platform/ui_seam.h")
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

void DesktopUiFlush() {
    if (!Ui().OnUiThread())
        Ui().Call([] {});
}

} // namespace sievo
#else
#include <mutex>

namespace sievo {

namespace {
std::mutex clip_mutex;
std::string clip_text;
} // namespace

std::string DesktopClipboardGet() {
    std::lock_guard<std::mutex> g(clip_mutex);
    return clip_text;
}

int DesktopClipboardSet(std::string_view text) {
    std::lock_guard<std::mutex> g(clip_mutex);
    clip_text.assign(text);
    return 1;
}

int DesktopLogOpenRequest() {
    return 0;
}

void DesktopUiFlush() {}

} // namespace sievo
#endif
