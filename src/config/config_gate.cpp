#include "config/config_gate.h"

#include "core/app_state.h"
#include "platform/lock_table.h"
#include "platform/posix.h"
#include "platform/ui_seam.h"
#include "proxy/con_count.h"
#include "proxy/listener.h"

namespace sievo {

namespace {

enum IdleAnswer { kRetry = 0, kKill = 1, kGoBack = 2 };

// Enters the gate; true (gate held) when nothing is being served.
bool EnterIfIdle() {
    LockEnter(kLockConfig);
    if (gCounters.ActiveConnections.load() == 0) return true;
    LockLeave(kLockConfig);
    return false;
}

// Waits up to kIdleWaitMs for the requests being served to end while new ones pause at the
// gate; true (gate held) when the count reached 0. The user interface thread keeps serving its
// events meanwhile: a request may be waiting for it to answer a prompt.
bool WaitUntilIdle() {
    if (EnterIfIdle()) return true;
    HoldNewRequests();
    bool idle = false;
    for (uint64_t until = TickMs() + kIdleWaitMs; !idle && TickMs() < until;) {
        if (Ui().OnUiThread())
            Ui().Pump(kIdlePollMs);
        else
            SleepMs(kIdlePollMs);
        idle = EnterIfIdle();
    }
    ReleaseNewRequests(); // with the gate held they wait for it instead
    return idle;
}

} // namespace

bool WaitForIdle(IdleWait wait) {
    if (WaitUntilIdle()) return true;
    if (wait == IdleWait::NoPrompt) return false;
    enum { kStayOpen = 0, kWentBack = 1, kIdle = 2 };
    UiPrompt p;
    p.title = kIdlePromptTitle;
    p.text = kIdlePromptText;
    p.icon = MsgIcon::Warning;
    p.buttons = {"&Retry", "&Kill Connections", "&Go Back"};
    p.cautious = kGoBack;
    // Runs on this thread, so the gate it enters is held by this thread when the prompt ends.
    p.on_button = [](int answer) {
        if (answer == kKill && Ui().OnUiThread())
            KillConnections(true);
        else if (answer != kRetry && answer != kKill)
            return int(kWentBack);
        return EnterIfIdle() ? int(kIdle) : int(kStayOpen);
    };
    return Ui().PromptUntil(p) == kIdle;
}

} // namespace sievo
