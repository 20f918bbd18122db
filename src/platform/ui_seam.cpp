/*
 * Routes desktop requests to the installed UiSeam, or to a headless one while none is set.
 * AppErrorBox, ExceptBox and UiAsk build a UiPrompt and pass it to ShowBox, which shows it or,
 * inside a BoxesAfterLocks scope, keeps a one-button box in a per-thread list. The outermost
 * scope's destructor sends that list through ShowBox again.
 */
#include "platform/ui_seam.h"

#include "platform/lock_table.h"
#include "platform/posix.h"
#include "platform/ui_headless.h"

#include <atomic>
#include <cstdio>
#include <vector>

namespace sievo {
namespace {
std::atomic<UiSeam*> gUi{nullptr};

// Never destroyed, so that a thread that reaches the desktop late finds it still there.
UiSeam& DefaultUi() {
    static HeadlessUi* ui = new HeadlessUi(false);
    return *ui;
}

// The boxes held back on this thread, and how many BoxesAfterLocks scopes are open.
thread_local std::vector<UiPrompt> tHeldBack;
thread_local int tHoldDepth = 0;

int ShowBox(UiPrompt p) {
    // A held box returns 0 at once, the index of its one button, as the caller cannot wait for it.
    if (p.buttons.size() <= 1 && tHoldDepth > 0) {
        tHeldBack.push_back(std::move(p));
        return 0;
    }
    CheckMayWaitForUi(p.title.c_str());
    return Ui().MessageBox(p);
}
} // namespace

BoxesAfterLocks::BoxesAfterLocks() {
    ++tHoldDepth;
}

BoxesAfterLocks::~BoxesAfterLocks() {
    if (--tHoldDepth > 0) return;
    std::vector<UiPrompt> boxes;
    // The depth is 0 by now, so ShowBox displays these boxes instead of holding them again; the
    // swap leaves an empty list for a scope opened meanwhile.
    boxes.swap(tHeldBack);
    for (UiPrompt& p : boxes)
        ShowBox(std::move(p));
}

int UiSeam::PromptUntil(const UiPrompt& prompt) {
    for (;;) {
        int chosen = MessageBox(prompt);
        if (!prompt.on_button) return chosen;
        if (int result = prompt.on_button(chosen)) return result;
    }
}

UiSeam& Ui() {
    // Pairs with the release store in SetUi: a thread that sees the pointer also sees the object
    // as built before it was installed.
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
    // Code 0x1F prints as [0000001F]. The lengths are passed because a string_view need not end in
    // a zero byte; text past 127 characters is cut.
    std::snprintf(text, sizeof text, "Exception [%08X] raised in...\n %.*s::%.*s", unsigned(code),
                  int(module.size()), module.data(), int(function.size()), function.data());
    AppErrorBox(text);
}

void AppErrorBox(std::string_view text) {
    UiPrompt p;
    p.title = kAppErrorTitle;
    p.text = text;
    p.icon = MsgIcon::Warning;
    ShowBox(std::move(p));
}

int UiAsk(std::string_view title, std::string_view text, MsgIcon icon, std::vector<std::string> buttons,
          int cautious) {
    UiPrompt p;
    p.title = title;
    p.text = text;
    p.icon = icon;
    p.buttons = std::move(buttons);
    p.cautious = cautious;
    return ShowBox(std::move(p));
}

} // namespace sievo
