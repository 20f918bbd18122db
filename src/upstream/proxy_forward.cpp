#include "upstream/proxy_forward.h"

#include <openssl/crypto.h>

#include <string>

#include "core/conn.h"
#include "core/header_list.h"
#include "core/proxy_entry.h"
#include "core/request_info.h"
#include "core/session.h"
#include "match/command_hooks.h"
#include "proxy/proxy_hooks.h"
#include "transport/conn_hooks.h"
#include "transport/sock_addr.h"
#include "transport/sock_ops.h"
#include "upstream/proxy_auth.h"
#include "upstream/proxy_select.h"

namespace sievo {

namespace {

constexpr const char* AuthHeader = "Proxy-Authorization";

int HookResolve(Conn& conn, Conn* browser, PeerAddr* out) {
    return ProxyResolve(conn, browser, out);
}

const char* HookConnectFailed(Conn& conn) {
    return ProxyConnectFailed(conn);
}

void HookAddProxyAuth(Session& s) {
    AddProxyAuth(s);
}

} // namespace

int ProxyPeer(const ProxyEntry& entry, PeerAddr* out) {
    const auto port = static_cast<std::uint16_t>(entry.port);
    in6_addr v6{};
    if (ProxyHostV6(entry, &v6)) {
        *out = PeerFromV6(v6, port);
        return 1;
    }
    const std::uint32_t v4 = entry.address.load();
    if (v4 == 0) return 0;
    *out = PeerFromV4(v4, port);
    return 1;
}

int ProxyResolve(Conn& conn, Conn* browser, PeerAddr* out) {
    ProxyEntry* first = conn.request ? conn.request->proxy : nullptr;
    if (!first) return 0;
    for (ProxyEntry* p = first; p; p = p->next_hop.get()) {
        in6_addr v6{};
        if (p->address.load() != 0 || ProxyHostV6(*p, &v6)) continue;
        std::uint32_t addr = ResolveHost(p == first ? browser : nullptr, p->host.c_str());
        if (addr == 0) {
            p->Mark(ProxyMarks::Bad);
            first->Mark(ProxyMarks::Bad);
        } else {
            p->address.store(addr);
        }
    }
    return ProxyPeer(*first, out);
}

// The returned name points into the entry, so it must not be used after the entry is gone.
const char* ProxyConnectFailed(Conn& conn) {
    ProxyEntry* proxy = conn.request ? conn.request->proxy : nullptr;
    if (!proxy) return "";
    proxy->Mark(ProxyMarks::Bad);
    return proxy->host.c_str();
}

int AddProxyAuth(Session& s) {
    std::string value;
    if (!ProxyAuthHeaderValue(&value)) return 0;
    // Removal must come before the append, or the loop would take out the new header too.
    while (HeaderRemove(s.client.headers, nullptr, AuthHeader)) {
    }
    int added = HeaderAppend(s.client.headers, AuthHeader, value) != nullptr;
    OPENSSL_cleanse(value.data(), value.size());
    return added;
}

void InstallUpstreamHooks() {
    TransportHooks().proxy_resolve = HookResolve;
    TransportHooks().proxy_failed = HookConnectFailed;
    gProxyHooks.SelectProxy = SelectProxyForRequest;
    gProxyHooks.AddProxyAuth = HookAddProxyAuth;
    gCommandHooks.find_proxy = FindProxyForRequest; // $SETPROXY
}

} // namespace sievo
