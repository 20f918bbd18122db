/*
 * Fills the function pointers through which the socket table, the transport and the listener reach
 * this layer. std::call_once runs the assignments a single time, and a concurrent caller returns
 * only after they are all done.
 */
#include "proxy/proxy_install.h"

#include <mutex>

#include "proxy/error_page.h"
#include "proxy/forward.h"
#include "proxy/listener.h"
#include "proxy/pool.h"
#include "transport/conn_hooks.h"
#include "transport/sock_ops.h"

namespace sievo {

void InstallProxyService() {
    static std::once_flag once;
    std::call_once(once, [] {
        SockOps.request = SockRequest;
        ConnHooks& hooks = TransportHooks();
        hooks.pool_take = PoolTake;
        hooks.pool_store = PoolStore;
        hooks.error_page = ErrorPage;
        gPoolWatch.PoolAddToSet = PoolAddToSet;
        gPoolWatch.PoolCheck = PoolCheck;
        gPoolWatch.PoolCloseAll = PoolCloseAll;
    });
}

} // namespace sievo
