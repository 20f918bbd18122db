#pragma once

#include <initializer_list>
#include <string_view>

#include "core/header_list.h"

namespace sievo {

// True when the browser says a page of some other site made this request: a Referer whose
// host is none of own_hosts, or (with no Referer) a Sec-Fetch-Site other than "none" and,
// when same_origin_ok, "same-origin". A request the user typed, or made from a bookmark,
// carries neither. Used where a request reaches the user's own machine (loading a
// configuration, reading a local file), which no web page may trigger.
[[nodiscard]] bool AskedByOtherSite(const HeaderList& headers,
                                    std::initializer_list<std::string_view> own_hosts, bool same_origin_ok);

} // namespace sievo
