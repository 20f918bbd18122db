/*
 * Reduces the host text of a tunnel request to one canonical spelling, or refuses it. Bracketed
 * IPv6 is tried first, then IPv4, then a DNS name checked label by label. LeafCertFor uses the
 * result as cache key and file name, so equal hosts must come out equal.
 */
#include "transport/ssl_cert_host.h"

#include <arpa/inet.h>

namespace sievo {

namespace {

bool LabelChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool IsDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

} // namespace

int CertHostParse(std::string_view host, CertHost& out) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        std::string text(host.substr(1, host.size() - 2));
        in6_addr a6;
        if (inet_pton(AF_INET6, text.c_str(), &a6) != 1) return 0;
        char norm[INET6_ADDRSTRLEN];
        // Printing the parsed address back gives one spelling: "[2001:DB8:0:0:0:0:0:1]" becomes
        // "2001:db8::1".
        if (!inet_ntop(AF_INET6, &a6, norm, sizeof norm)) return 0;
        out = {norm, true};
        return 1;
    }
    std::string name(host);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty() || name.size() > kDnsNameMax) return 0;

    in_addr a4;
    if (inet_pton(AF_INET, name.c_str(), &a4) == 1) {
        out = {name, true};
        return 1;
    }
    size_t start = 0;
    std::string_view last;
    // The <= lets a dot at the very end yield an empty label: "a.." loses one dot above, and "a."
    // is then refused at start 2.
    while (start <= name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        std::string_view label(name.data() + start, dot - start);
        if (label.empty() || label.size() > kDnsLabelMax) return 0;
        if (label.front() == '-' || label.back() == '-') return 0;
        for (char c : label)
            if (!LabelChar(c)) return 0;
        last = label;
        start = dot + 1;
    }
    // "1.2.3" or "300.1.1.1" would be taken for an address by some resolvers, not a name.
    if (IsDigits(last)) return 0;
    out = {name, false};
    return 1;
}

} // namespace sievo
