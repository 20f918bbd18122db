#include "platform/ui_seam.h"

#include "platform/posix.h"
#include "platform/ui_headless.h"

#include <atomic>
#include <cstdio>

namespace sievo {
namespace {
std::atomic<UiSeam*> gUi{nullptr};

UiSeam& DefaultUi() {
    static HeadlessUi ui(false);
    return ui;
}
} // namespace

UiSeam& Ui() {
    UiSeam* ui = gUi.load(std::memory_order_acquire);
    return ui ? *ui : DefaultUi();
}

void SetUi(UiSeam* ui) {
    gUi.store(ui, std::memory_order_release);
}

void MainStatus(std::string_view text, Rgb color) {
    Ui().MainStatus(text, color);
}

int ShellOpen(std::string_view name) {
    // A leading "-" would reach the opener as an option rather than a name.
    if (name.empty() || name.front() == '-') return 0;
    if (FileExists(std::string(name))) return 0;
    return Ui().OpenDocument(name);
}

void ExceptBox(std::string_view module, std::string_view function, uint32_t code) {
    char text[128];
    std::snprintf(text, sizeof text, "Exception [%08X] raised in...\n %.*s::%.*s", unsigned(code),
                  int(module.size()), module.data(), int(function.size()), function.data());
    AppErrorBox(text);
}

void AppErrorBox(std::string_view text) {
    UiPrompt p;
    p.title = kAppErrorTitle;
    p.text = text;
    p.icon = MsgIcon::Warning;
    Ui().MessageBox(p);
}

int UiAsk(std::string_view title, std::string_view text, MsgIcon icon, std::vector<std::string> buttons,
          int cautious) {
    UiPrompt p;
    p.title = title;
    p.text = text;
    p.icon = icon;
    p.buttons = std::move(buttons);
    p.cautious = cautious;
    return Ui().MessageBox(p);
}

} // namespace sievo
