#include "proxy/con_count.h"

#include <cstdio>

#include "core/app_state.h"
#include "log/log.h"
#include "platform/lock_table.h"
#include "platform/ui_seam.h"
#include "proxy/guard.h"
#include "proxy/proxy_hooks.h"
#include "proxy/proxy_log.h"
#include "transport/sock_registry.h"

namespace sievo {

int SetConCount(int delta) {
    int count;
    {
        BoxesAfterLocks boxes; // a blocklist that fails to load tells the user after the gate
        LockHold hold(kLockConfig);
        if (delta != 0) {
            if (gCounters.ActiveConnections.load() == 0 && gProxyHooks.ReloadBlockfiles)
                GuardedStep("SetConCount", "ReloadBlockfiles()", [] { gProxyHooks.ReloadBlockfiles(); });
            gCounters.ActiveConnections += delta;
        }
        count = gCounters.ActiveConnections.load();
    }
    char text[64];
    std::snprintf(text, sizeof text, "Active connections: %02d", count);
    MainStatus(text, kStatusGreen);
    LogSetStatus(text);
    return count;
}

int ClientCount(int delta) {
    if (delta == 0) return gCounters.ClientCount.load();
    LockHold hold(kLockConfig);
    const int count = gCounters.ClientCount += delta;
    if (count == 0) SockRangeReset();
    if (LogWants(kLogMiscInfo)) LogLine("wClient %s: total %d", delta > 0 ? "opened" : "closed", count);
    return count;
}

} // namespace sievo
