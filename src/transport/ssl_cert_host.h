// Which names from a CONNECT line Sievomat will issue a certificate for.
#pragma once

#include <string>
#include <string_view>

namespace sievo {

constexpr size_t kDnsNameMax = 253;
constexpr size_t kDnsLabelMax = 63;

struct CertHost {
    std::string name; // lower case, no trailing dot, no IPv6 brackets
    bool isIp = false;
};

// Checks that host (without the port) is a DNS name of letters, digits, hyphens and
// underscores, or an IPv4 or IPv6 address, and gives it in the form a certificate carries.
// Returns 1 and fills out, or 0 for anything else (a name that must get no certificate).
[[nodiscard]] int CertHostParse(std::string_view host, CertHost& out);

} // namespace sievo
