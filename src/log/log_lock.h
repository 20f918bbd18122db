// LockTable[2], which keeps a poster's block of log lines together.
#pragma once

#if __has_include("startup/lock_table.h")
#include "startup/lock_table.h"

namespace sievo {
using LogBlockHold = LockHold;
inline constexpr int kLogBlockLock = kLockLog;
} // namespace sievo
#else
#include <mutex>

namespace sievo {
inline std::recursive_mutex& LogBlockMutex() {
    static std::recursive_mutex m;
    return m;
}
inline constexpr int kLogBlockLock = 2;
class LogBlockHold {
public:
    explicit LogBlockHold(int) { LogBlockMutex().lock(); }
    ~LogBlockHold() { LogBlockMutex().unlock(); }
    LogBlockHold(const LogBlockHold&) = delete;
    LogBlockHold& operator=(const LogBlockHold&) = delete;
};
} // namespace sievo
#endif
