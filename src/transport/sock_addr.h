#pragma once
// Server addresses of both families: lookup, the order to try them in, comparison and text.

#include "core/conn.h"

#include <cstdint>
#include <vector>

namespace sievo {

// Room for the text of an address of either family and its NUL.
inline constexpr int kAddrTextSize = 46;

// Size of the family's sockaddr.
socklen_t PeerAddrLen(const PeerAddr& a);
// Same family, address and port.
bool SamePeer(const PeerAddr& a, const PeerAddr& b);
// Address of a (no port) as text; "" for an unknown family.
void PeerAddrText(const PeerAddr& a, char* out, int size);
void SetPeerPort(PeerAddr& a, uint16_t port);
PeerAddr PeerFromV4(uint32_t addr, uint16_t port);
PeerAddr PeerFromV6(const in6_addr& addr, uint16_t port);

// Reorders addresses so that the families alternate, starting with the family of the first
// (the resolver's preferred one), each family keeping its own order.
void InterleaveFamilies(std::vector<PeerAddr>& addrs);

// Stands in for the system resolver when set (tests map a name to addresses of their choice):
// fills out and returns 1, or returns 0 when the name is unknown.
using ResolveOverride = int (*)(const char* name, std::vector<PeerAddr>& out);
extern ResolveOverride gResolveOverride;

// Every IPv6 and IPv4 address of name with port (host order), in the order to try them; a
// numeric address of either family is not looked up. False when there is none.
bool ResolveAll(const char* name, uint16_t port, std::vector<PeerAddr>& out);

} // namespace sievo
