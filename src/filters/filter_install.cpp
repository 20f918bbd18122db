/*
 * Points the request cycle's filtering hooks at the filter functions.
 */
#include "filters/filter_install.h"

#include "filters/filter_page.h"
#include "filters/freeze_gif.h"
#include "filters/header_filters.h"
#include "filters/web_filters.h"
#include "proxy/proxy_hooks.h"

namespace sievo {

namespace {

int FilterPageHook(Conn& remote, Conn& browser) {
    // The hook has no list parameter, so the adapter supplies WebFilterList on each call.
    return FilterPage(remote, browser, WebFilterList);
}

} // namespace

void InstallFilterHooks() {
    gProxyHooks.FilterHeaders = FilterHeaders;
    gProxyHooks.FilterPage = FilterPageHook;
    gProxyHooks.FreezeGIF = FreezeGIF;
}

} // namespace sievo
