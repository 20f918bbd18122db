#include "match/web_filters_in_use.h"

#include <mutex>

#if __has_include("startup/lock_table.h")
#include "startup/lock_table.h"
#endif

namespace sievo {

namespace {
int in_use = 0;

#if __has_include("startup/lock_table.h")
struct FiltersHold : LockHold {
    FiltersHold() : LockHold(kLockWebFilters) {}
};
#else
std::recursive_mutex filters_mutex;
struct FiltersHold {
    FiltersHold() { filters_mutex.lock(); }
    ~FiltersHold() { filters_mutex.unlock(); }
};
#endif
} // namespace

int WebFiltersInUse(int delta) {
    FiltersHold hold;
    in_use += delta;
    return in_use;
}

} // namespace sievo
