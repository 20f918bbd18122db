#include "upstream/proxy_forward.h"

#include <openssl/crypto.h>

#include <string>

#include "proxy/header_list.h"
#include "proxy/proxy_hooks.h"
#include "proxy/session.h"
#include "upstream/proxy_auth.h"
#include "upstream/proxy_select.h"

namespace sievo {

namespace {

constexpr const char *AuthHeader = "Proxy-Authorization";

void HookAddProxyAuth(Session &s) { AddProxyAuth(s); }

} // namespace

int AddProxyAuth(Session &s) {
    std::string value;
    if (!ProxyAuthHeaderValue(&value))
        return 0;
    while (HeaderRemove(s.client.headers, nullptr, AuthHeader)) {
    }
    int added = HeaderAppend(s.client.headers, AuthHeader, value) != nullptr;
    OPENSSL_cleanse(value.data(), value.size());
    return added;
}

void InstallUpstreamHooks() {
    gProxyHooks.SelectProxy = SelectProxyForRequest;
    gProxyHooks.AddProxyAuth = HookAddProxyAuth;
}

} // namespace sievo
