/*
 * Keeps one running count and returns its value after the change, read under the same lock.
 */
#include "proxy/header_filters_in_use.h"

#include "platform/lock_table.h"

namespace sievo {

namespace {
int g_header_filters_in_use = 0;
}

int HeaderFiltersInUse(int delta) {
    LockHold hold(kLockHeaderFilters);
    g_header_filters_in_use += delta;
    return g_header_filters_in_use;
}

} // namespace sievo
