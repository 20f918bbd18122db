#pragma once
// The kind of a request as the blockers' lists see it: its type from the browser's
// Sec-Fetch-Dest header (else from Accept and the path's extension) and the host of the page
// that asked for it, from Referer (Sec-Fetch-Site tells a typed address from a cross-site one).

#include <cstdint>
#include <string>
#include <string_view>

namespace sievo {

struct HeaderList;

// A Sec-Fetch-Dest value's type (kType...), 0 when unknown.
uint32_t TypeFromFetchDest(std::string_view dest);
// The type an Accept value asks for, 0 when it does not tell.
uint32_t TypeFromAccept(std::string_view accept);
// The type a path's extension suggests (the query and fragment left out), 0 when none.
uint32_t TypeFromPath(std::string_view path);

struct RequestKind {
    uint32_t type = 0;
    std::string source; // host of the page in small letters, empty when unknown
};

// From the request's headers and URL (with scheme, or from the host on).
RequestKind KindOfRequest(const HeaderList& headers, std::string_view url);

// The host of a URL in small letters, without port or user information.
std::string HostOfUrl(std::string_view url);

} // namespace sievo
