#pragma once

// A stand-in for the web page filters: the whole body, with every marker replaced by a text
// of the same length.

#include "core/conn.h"
#include "transport/stage.h"

#include <cstddef>
#include <string>

namespace sievo::test {

inline constexpr char kMarker[] = "ORIGINAL";
inline constexpr char kFiltered[] = "FILTERED";

// A FilterPage hook; kReadSize: the size of its reads from the remote side.
template <size_t kReadSize = 8192> int MarkerFilter(Conn& remote, Conn& browser) {
    std::string body;
    char buf[kReadSize];
    int n;
    while ((n = ChainRead(remote, buf, sizeof buf)) > 0)
        body.append(buf, size_t(n));
    for (size_t at = 0; (at = body.find(kMarker, at)) != std::string::npos;)
        body.replace(at, 8, kFiltered);
    if (!body.empty() && ChainWrite(browser, body.data(), int(body.size())) != int(body.size())) return 0;
    return ChainFlush(browser) >= 0 ? 1 : 0;
}

} // namespace sievo::test
