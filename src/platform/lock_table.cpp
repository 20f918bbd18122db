/*
 * Holds the process-wide locks and, in debug builds, a per-thread record of which are held and how
 * deep. LockEnter checks the order before it blocks, so a wrong order aborts with a message even
 * when no deadlock would have happened that time. The UI thread mark is kept in release builds
 * too.
 */
#include "platform/lock_table.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace sievo {
namespace {
std::recursive_mutex gLocks[kLockCount];

thread_local bool tOnUiThread = false;

#ifndef NDEBUG
// Per thread: how deep each lock is entered, and the mask of those entered at all.
thread_local uint8_t tDepth[kLockCount] = {};
thread_local uint32_t tHeld = 0;

constexpr int RankOf(int n) {
    for (int r = 0; r < kLockCount; ++r)
        if (kLockOrder[r] == n) return r;
    return -1;
}

[[noreturn]] void Fault(const char* what, int n, uint32_t held) {
    char locks[64] = "";
    size_t used = 0;
    for (int i = 0; i < kLockCount; ++i)
        if (held & (1u << i)) used += size_t(std::snprintf(locks + used, sizeof locks - used, " [%d]", i));
    std::fprintf(stderr, "lock order: %s LockTable[%d] while holding%s\n", what, n, locks);
    std::abort();
}

void CheckEnter(int n) {
    if (tDepth[n] > 0) return; // recursive: already ours
    if (n == kLockPrompt && tOnUiThread) Fault("the UI thread enters", n, tHeld);
    // A held lock may not rank after the new one: holding [4], rank 7, and entering [5], rank 6,
    // aborts, while [1] then [0] passes.
    for (int m = 0; m < kLockCount; ++m)
        if ((tHeld & (1u << m)) && RankOf(m) > RankOf(n)) Fault("entering", n, tHeld);
}
#endif
} // namespace

void LockEnter(int n) {
#ifndef NDEBUG
    CheckEnter(n);
#endif
    gLocks[n].lock();
#ifndef NDEBUG
    ++tDepth[n];
    tHeld |= 1u << n;
#endif
}

void LockLeave(int n) {
#ifndef NDEBUG
    if (tDepth[n] == 0) Fault("leaving", n, tHeld);
    // The held bit goes only with the outermost leave, as the locks are recursive.
    if (--tDepth[n] == 0) tHeld &= ~(1u << n);
#endif
    gLocks[n].unlock();
}

uint32_t LocksHeldMask() {
#ifndef NDEBUG
    return tHeld;
#else
    return 0;
#endif
}

void CheckMayWaitForUi([[maybe_unused]] const char* what) {
#ifndef NDEBUG
    if (tOnUiThread) return;
    const uint32_t forbidden = tHeld & kLocksUiEnters;
    if (!forbidden) return;
    int n = 0;
    // The mask is not zero here, so the loop ends, at the lowest index held.
    while (!(forbidden & (1u << n)))
        ++n;
    char text[96];
    std::snprintf(text, sizeof text, "waiting for the UI (%s) under", what);
    Fault(text, n, tHeld);
#endif
}

UiThreadMark::UiThreadMark() : was_(tOnUiThread) {
    tOnUiThread = true;
}
UiThreadMark::~UiThreadMark() {
    // Restoring the earlier value lets marks nest: an inner scope's end leaves the outer mark in
    // force.
    tOnUiThread = was_;
}
bool OnMarkedUiThread() {
    return tOnUiThread;
}

} // namespace sievo
