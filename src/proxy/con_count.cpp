#include "proxy/con_count.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "core/app_state.h"
#include "log/log.h"
#include "platform/lock_table.h"
#include "platform/ui_seam.h"
#include "proxy/guard.h"
#include "proxy/proxy_hooks.h"
#include "proxy/proxy_log.h"
#include "transport/sock_registry.h"

namespace sievo {

namespace {

std::mutex gHoldLock;
std::condition_variable gHoldEnded;
int gLoadsWaiting = 0; // under gHoldLock

// Lets a load that waits for the count to reach 0 get there under a steady stream of
// requests; the pause is bounded so that a load that waits long does not stall browsing.
void PauseWhileALoadWaits() {
    std::unique_lock<std::mutex> hold(gHoldLock);
    gHoldEnded.wait_for(hold, std::chrono::milliseconds(kRequestGatePauseMs),
                        [] { return gLoadsWaiting == 0; });
}

} // namespace

void HoldNewRequests() {
    std::lock_guard<std::mutex> hold(gHoldLock);
    ++gLoadsWaiting;
}

void ReleaseNewRequests() {
    {
        std::lock_guard<std::mutex> hold(gHoldLock);
        if (gLoadsWaiting > 0) --gLoadsWaiting;
    }
    gHoldEnded.notify_all();
}

int LoadsWaiting() {
    std::lock_guard<std::mutex> hold(gHoldLock);
    return gLoadsWaiting;
}

int SetConCount(int delta) {
    if (delta > 0) PauseWhileALoadWaits();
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
