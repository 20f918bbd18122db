/*
 * Locks mutexes by index, 0 to 8; nested enters need equally many leaves.
 */
#include "core/lock_table.h"

#include <mutex>

namespace sievo {
namespace {
std::recursive_mutex gLocks[kLockCount];
}

void LockEnter(int n) {
    gLocks[n].lock();
}
void LockLeave(int n) {
    gLocks[n].unlock();
}

} // namespace sievo
