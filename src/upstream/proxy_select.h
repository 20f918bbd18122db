#pragma once
// Choosing the external proxy of a request: the current proxy, rotation through the list and
// the lookup by host and port that $SETPROXY uses.

#include <string_view>

#include "upstream/proxy_list.h"

namespace sievo {

// Requests' proxies stay alive in the calling thread for its last PinnedProxiesPerThread pins.
constexpr int PinnedProxiesPerThread = 4;
// With Random on, rotation first skips up to this many entries less one.
constexpr int RandomRotateSpan = 100;

// The proxy for request number n: none without a current proxy; the current proxy unless
// Rotate is on and n is a multiple of the count or the current proxy is bad; else RotateProxy.
ProxyRef SelectProxy(int n);

// Moves the current proxy on to the next usable entry (neither new nor bad, wrapping; the same
// one when no other is usable), with Random first skipping up to 99 entries; returns it.
ProxyRef RotateProxy();
// The same with a given number of entries to skip first.
ProxyRef RotateProxySkipping(int skip);

// The first entry not marked new whose host begins with host (without case) and, when port is
// not 0, has that port; or none.
ProxyRef FindProxy(std::string_view host, int port);

// Records the request's proxy chain is a raw pointer: this keeps the entry alive for the
// calling thread (until it pins PinnedProxiesPerThread more) and returns it. The hooks of the
// request cycle and of $USEPROXY / $SETPROXY return PinProxy(SelectProxy(n)) and the like.
ProxyEntry* PinProxy(ProxyRef entry);

// Hook-ready forms: the pinned results of SelectProxy and FindProxy.
ProxyEntry* SelectProxyForRequest(int n);
ProxyEntry* FindProxyForRequest(std::string_view host, int port);

} // namespace sievo
