// LockTable[2], which keeps a poster's block of log lines together.
#pragma once

#include "platform/lock_table.h"

namespace sievo {
using LogBlockHold = LockHold;
inline constexpr int kLogBlockLock = kLockLog;
} // namespace sievo
