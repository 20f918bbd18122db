/*
 * Takes the Referer's word first: when that header is present, its host alone settles the answer,
 * and Sec-Fetch-Site is read only without it. A request with neither header counts as the user's
 * own.
 */
#include "proxy/page_origin.h"

#include <strings.h>

#include "core/header_node.h"

namespace sievo {

namespace {

bool EqNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The host of an absolute http(s) URL, or empty.
std::string_view UrlHost(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    url.remove_prefix(scheme + 3);
    return url.substr(0, url.find_first_of(":/?#"));
}

} // namespace

bool AskedByOtherSite(const HeaderList& headers, std::initializer_list<std::string_view> own_hosts,
                      bool same_origin_ok) {
    if (const HeaderNode* referer = HeaderFind(headers, "Referer")) {
        // A Referer without "://" gives an empty host, which equals no non-empty own host, so the
        // request counts as foreign.
        const std::string_view host = UrlHost(referer->value.view());
        for (std::string_view own : own_hosts)
            if (EqNoCase(host, own)) return false;
        return true;
    }
    if (const HeaderNode* site = HeaderFind(headers, "Sec-Fetch-Site")) {
        const std::string_view v = site->value.view();
        return !(EqNoCase(v, "none") || (same_origin_ok && EqNoCase(v, "same-origin")));
    }
    return false;
}

} // namespace sievo
