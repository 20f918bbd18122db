#pragma once

#include <cstdint>

namespace sievo {

// The nine process-wide recursive locks. Indices 0, 1 and 3 gate an in-use counter: users
// count themselves in and out under the lock; a loader replaces the data only while holding
// the lock with the counter at 0.
enum LockIndex : int {
    kLockWebFilters = 0,    // WebFiltersInUse and the web page filter set
    kLockConfig = 1,        // connection counters, the configuration while it is replaced
    kLockLog = 2,           // the message log: one line or a block of lines kept together
    kLockHeaderFilters = 3, // HeaderFiltersInUse and the header filter set
    kLockSockRange = 4,     // SockRange and the registry of sockets in use
    kLockPool = 5,          // the keep-alive pool
    kLockLibLoad = 6,       // run-time loading of the SSL and decompression libraries
    kLockBlockLists = 7,    // the blocklists
    kLockPrompt = 8,        // one modal prompt from a client thread at a time
};
inline constexpr int kLockCount = 9;

// The lock order, outermost first. A thread that holds a lock may enter only locks further
// down this list (or one it holds already: they are recursive):
//
//   [8] prompt  ->  [1] config  ->  [0] web filters  ->  [3] header filters  ->  [7] blocklists
//   ->  [6] library load  ->  [5] pool  ->  [4] socket range  ->  [2] log
//
// The private mutexes (the log's inner one, the recent URL list, the proxy list and its
// credentials, the proxy tester's sockets, the configuration path, the SSL library pointer,
// the certificate, server session and site caches, the headless seam and its loop) come after
// all of these: each guards its own fields, and no thread enters a table lock or waits for
// another thread while it holds one. Two go deeper: the log's inner mutex (entered under [2])
// is held while its sink posts to the UI thread, which takes the loop's queue mutex last of
// all; the certificate cache's is held while a host's certificate is made and written.
//
// Waiting for the UI thread: the UI thread enters [0], [1], [3], [6] and [7] (committing
// filters, the configuration gate, reloading blocklists, loading SSL, the add-URL dialog), so
// no other thread may wait for it (a Call, a prompt, a message box) while holding one of
// them; a box raised under one waits in a BoxesAfterLocks scope (platform/ui_seam.h) until
// the lock is left. The UI thread never enters [8], which every waiting prompt holds.
//
// Debug builds (NDEBUG not defined) check all three rules and abort with a message naming
// the locks; release builds keep no record and check nothing.
inline constexpr int kLockOrder[kLockCount] = {kLockPrompt,        kLockConfig,     kLockWebFilters,
                                               kLockHeaderFilters, kLockBlockLists, kLockLibLoad,
                                               kLockPool,          kLockSockRange,  kLockLog};
inline constexpr uint32_t kLocksUiEnters = 1u << kLockWebFilters | 1u << kLockConfig |
                                           1u << kLockHeaderFilters | 1u << kLockLibLoad |
                                           1u << kLockBlockLists;

// The locks live in static storage: they are usable from the first instruction to the last,
// so a straggling thread at exit never touches a destroyed lock.
void LockEnter(int n);
void LockLeave(int n);

// The LockTable locks the calling thread holds, bit n for LockTable[n]. Always 0 in release
// builds.
uint32_t LocksHeldMask();

// Debug builds: aborts when the calling thread, unless it is the UI thread, holds one of
// kLocksUiEnters; `what` names the wait in the message. Seam calls that wait for the UI
// thread or the user start with it.
void CheckMayWaitForUi(const char* what);

// Marks the calling thread as the UI thread for one scope (the seam's loop while it runs).
class UiThreadMark {
public:
    UiThreadMark();
    ~UiThreadMark();
    UiThreadMark(const UiThreadMark&) = delete;
    UiThreadMark& operator=(const UiThreadMark&) = delete;

private:
    bool was_;
};
bool OnMarkedUiThread();

// Holds LockTable[n] for one scope.
class LockHold {
public:
    explicit LockHold(int n) : n_(n) { LockEnter(n_); }
    ~LockHold() { LockLeave(n_); }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

private:
    int n_;
};

} // namespace sievo
