#include "core/app_state.h"

namespace sievo {

AppState gApp;
Counters gCounters;

} // namespace sievo
