// WebFiltersInUse: the number of web page filter runs in progress.
#pragma once

namespace sievo {

// Adds delta (+1, -1 or 0) under LockTable[0] and returns the new count. An editor that means
// to replace the web page filters holds LockTable[0] itself and asks with 0.
int WebFiltersInUse(int delta);

} // namespace sievo
