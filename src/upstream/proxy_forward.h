#pragma once
// What the forwarding code asks of the external proxies: resolving a request's proxy chain,
// marking a proxy that failed, and the "Proxy-Authorization" header. InstallUpstreamHooks
// puts these (and the proxy of each request) into the transport's and the request cycle's
// hook tables at start-up.

#include <cstdint>

namespace sievo {

struct Conn;
struct Session;

// Resolves every entry of the request's proxy chain that has no address yet, marking those
// that do not resolve bad (with their chain's first entry, so that rotation leaves the chain).
// Only the first entry's failure sends the 400 page to browser. Returns the first entry's
// address (network order) with its port in *port, or 0.
[[nodiscard]] std::uint32_t ProxyResolve(Conn& conn, Conn* browser, std::uint16_t* port);

// Marks the request's proxy bad after a failed connect; its host name for the error page.
const char* ProxyConnectFailed(Conn& conn);

// With ProxyAuth on and a credential, sets the request's one "Proxy-Authorization" header to
// "Basic " and the credential (a header the browser sent is replaced, so that no second one
// travels on to a later hop). Returns 1 when the header was added.
int AddProxyAuth(Session& s);

void InstallUpstreamHooks();

} // namespace sievo
