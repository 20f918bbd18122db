#pragma once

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

// The locks live in static storage: they are usable from the first instruction to the last,
// so a straggling thread at exit never touches a destroyed lock.
void LockEnter(int n);
void LockLeave(int n);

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
