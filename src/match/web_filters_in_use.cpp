#include "match/web_filters_in_use.h"

#include "platform/lock_table.h"

namespace sievo {

namespace {
int in_use = 0; // guarded by LockTable[0]
} // namespace

int WebFiltersInUse(int delta) {
    LockHold hold(kLockWebFilters);
    in_use += delta;
    return in_use;
}

} // namespace sievo
