// Temporary: stands in for the configuration loader until it lands, which replaces this file.
// It loads nothing and reports success, so that start-up runs its steps in order.
#include "config/config_load.h"

namespace sievo {

int LoadConfig(std::string_view) { return 1; }

} // namespace sievo
