#include "transport/sock_addr.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

namespace sievo {

ResolveOverride gResolveOverride = nullptr;

socklen_t PeerAddrLen(const PeerAddr& a) {
    return a.sa.sa_family == AF_INET6 ? sizeof a.v6 : sizeof a.v4;
}

bool SamePeer(const PeerAddr& a, const PeerAddr& b) {
    if (a.sa.sa_family != b.sa.sa_family) return false;
    if (a.sa.sa_family == AF_INET6)
        return a.v6.sin6_port == b.v6.sin6_port &&
               std::memcmp(&a.v6.sin6_addr, &b.v6.sin6_addr, sizeof a.v6.sin6_addr) == 0;
    return a.v4.sin_port == b.v4.sin_port && a.v4.sin_addr.s_addr == b.v4.sin_addr.s_addr;
}

void PeerAddrText(const PeerAddr& a, char* out, int size) {
    // The text also ends up empty when size is too small for the address. size must be at least 1,
    // as this byte is written before any check.
    out[0] = 0;
    const void* bytes = nullptr;
    if (a.sa.sa_family == AF_INET) bytes = &a.v4.sin_addr;
    if (a.sa.sa_family == AF_INET6) bytes = &a.v6.sin6_addr;
    if (!bytes || !inet_ntop(a.sa.sa_family, bytes, out, static_cast<socklen_t>(size))) out[0] = 0;
}

void SetPeerPort(PeerAddr& a, uint16_t port) {
    if (a.sa.sa_family == AF_INET6)
        a.v6.sin6_port = htons(port);
    else
        a.v4.sin_port = htons(port);
}

// addr is already in network byte order and stored as it is, while port comes in host order and is
// converted.
PeerAddr PeerFromV4(uint32_t addr, uint16_t port) {
    PeerAddr a{};
    a.v4.sin_family = AF_INET;
    a.v4.sin_addr.s_addr = addr;
    a.v4.sin_port = htons(port);
    return a;
}

PeerAddr PeerFromV6(const in6_addr& addr, uint16_t port) {
    PeerAddr a{};
    a.v6.sin6_family = AF_INET6;
    a.v6.sin6_addr = addr;
    a.v6.sin6_port = htons(port);
    return a;
}

void InterleaveFamilies(std::vector<PeerAddr>& addrs) {
    if (addrs.empty()) return;
    const sa_family_t first = addrs.front().sa.sa_family;
    std::vector<PeerAddr> same, other;
    for (const PeerAddr& a : addrs)
        (a.sa.sa_family == first ? same : other).push_back(a);
    addrs.clear();
    // With 6a 6b 6c 4a as input the result is 6a 4a 6b 6c: once one family runs out, the rest of
    // the other follows.
    for (size_t i = 0; i < same.size() || i < other.size(); i++) {
        if (i < same.size()) addrs.push_back(same[i]);
        if (i < other.size()) addrs.push_back(other[i]);
    }
}

bool ResolveAll(const char* name, uint16_t port, std::vector<PeerAddr>& out) {
    out.clear();
    if (!*name) return false;
    if (gResolveOverride) {
        if (!gResolveOverride(name, out)) return false;
    } else {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (::getaddrinfo(name, nullptr, &hints, &res) != 0) return false;
        for (addrinfo* ai = res; ai; ai = ai->ai_next) {
            PeerAddr a{};
            if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof a.v4)
                std::memcpy(&a.v4, ai->ai_addr, sizeof a.v4);
            else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof a.v6)
                std::memcpy(&a.v6, ai->ai_addr, sizeof a.v6);
            else
                continue;
            // getaddrinfo was given no service, so ports are still 0 here and SamePeer in effect
            // compares addresses alone.
            bool seen = false;
            for (const PeerAddr& b : out)
                seen = seen || SamePeer(a, b);
            if (!seen) out.push_back(a);
        }
        ::freeaddrinfo(res);
    }
    // Done after either source, so a port stored by the override is replaced too.
    for (PeerAddr& a : out)
        SetPeerPort(a, port);
    InterleaveFamilies(out);
    return !out.empty();
}

} // namespace sievo
