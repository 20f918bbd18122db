#pragma once
// The Public Suffix List, read once from the system's copy (Debian's publicsuffix package),
// never fetched: first- and third-party are decided on the registrable domain it gives.

#include <string>
#include <string_view>

namespace sievo {

// The files tried, in order, when nothing was loaded explicitly.
inline constexpr const char* kPublicSuffixFiles[] = {
    "/usr/share/publicsuffix/public_suffix_list.dat",
    "/usr/share/publicsuffix/effective_tld_names.dat",
};

// Reads the list from path (replacing one read before). The number of rules, 0 when the
// file cannot be read (the last two labels of a name are then its registrable domain).
int LoadPublicSuffixList(const char* path);
// Reads the system's list unless one was read already. The number of rules.
int EnsurePublicSuffixList();

// The registrable domain of a host in small letters ("www.example.co.uk" gives
// "example.co.uk"); an IP address, or a name that is itself a public suffix, is returned whole.
std::string RegistrableDomain(std::string_view host);

} // namespace sievo
