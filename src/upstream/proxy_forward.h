#pragma once
// What the forwarding code asks of the external proxies: resolving a request's proxy chain,
// marking a proxy that failed, and the "Proxy-Authorization" header. InstallUpstreamHooks
// puts these (and the proxy of each request) into the transport's and the request cycle's
// hook tables at start-up.

#include <cstdint>

namespace sievo {

struct Conn;
struct ProxyEntry;
struct Session;
union PeerAddr;

// Resolves every entry of the request's proxy chain that has no address yet, marking those
// that do not resolve bad (with their chain's first entry, so that rotation leaves the chain).
// A bracketed IPv6 host needs no lookup. Only the first entry's failure sends the 400 page to
// browser. Returns 1 with the first entry's address and port in *out, or 0.
[[nodiscard]] int ProxyResolve(Conn& conn, Conn* browser, PeerAddr* out);

// The address and port to connect to for one entry: its IPv6 literal, or its resolved IPv4
// address (the address field). 1, or 0 when it has neither yet.
[[nodiscard]] int ProxyPeer(const ProxyEntry& entry, PeerAddr* out);

// Marks the request's proxy bad after a failed connect; its host name for the error page.
const char* ProxyConnectFailed(Conn& conn);

// With ProxyAuth on and a credential, sets the request's one "Proxy-Authorization" header to
// "Basic " and the credential (a header the browser sent is replaced, so that no second one
// travels on to a later hop). Returns 1 when the header was added.
int AddProxyAuth(Session& s);

void InstallUpstreamHooks();

} // namespace sievo
