#include "config/config_gate.h"

#include "core/app_state.h"
#include "platform/lock_table.h"
#include "platform/ui_seam.h"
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

} // namespace

bool WaitForIdle(IdleWait wait) {
    if (EnterIfIdle()) return true;
    if (wait == IdleWait::NoPrompt) return false;
    for (;;) {
        int answer = UiAsk(kIdlePromptTitle, kIdlePromptText, MsgIcon::Warning,
                           {"&Retry", "&Kill Connections", "&Go Back"}, kGoBack);
        if (answer == kKill && Ui().OnUiThread())
            KillConnections(true);
        else if (answer != kRetry && answer != kKill)
            return false;
        if (EnterIfIdle()) return true;
    }
}

} // namespace sievo
