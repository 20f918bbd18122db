/*
 * Keeps the process's one hook table, built on first use.
 */
#include "transport/conn_hooks.h"

namespace sievo {

ConnHooks& TransportHooks() {
    static ConnHooks hooks;
    return hooks;
}

} // namespace sievo
