#include "match/list_hooks.h"

namespace sievo {

BlockListHooks gBlockListHooks{};

} // namespace sievo
