/*
 * Points the matcher's list hooks and the proxy's reload hook at the blocklist functions, choosing
 * the background reload.
 */
#include "filters/blocklist.h"

#include "match/list_hooks.h"
#include "proxy/proxy_hooks.h"

namespace sievo {

void InstallBlockListHooks() {
    gBlockListHooks.find = FindBlockList;
    gBlockListHooks.match = MatchBlockList;
    gBlockListHooks.append = AppendBlockList;
    gProxyHooks.ReloadBlockfiles = ReloadBlockfilesInBackground;
}

} // namespace sievo
