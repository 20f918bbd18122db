#pragma once

namespace sievo {

// The count of header filter runs in progress after adding delta (0 only reads it). Callers
// that change it or gate on it hold LockTable[3].
int HeaderFiltersInUse(int delta);

} // namespace sievo
