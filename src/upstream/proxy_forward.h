#pragma once
// What the request cycle asks of the external proxies: the proxy of a request and its
// "Proxy-Authorization" header. InstallUpstreamHooks puts them into the request cycle's hook
// table at start-up.

namespace sievo {

struct Session;

// With ProxyAuth on and a credential, sets the request's one "Proxy-Authorization" header to
// "Basic " and the credential (a header the browser sent is replaced, so that no second one
// travels on to a later hop). Returns 1 when the header was added.
int AddProxyAuth(Session &s);

void InstallUpstreamHooks();

} // namespace sievo
