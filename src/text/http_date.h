#pragma once
// The date form of HTTP (RFC 9110 5.6.7, IMF-fixdate): "Sun, 01 Jun 2003 14:05:09 GMT".

#include <ctime>

namespace sievo {

// Length of an HTTP date, without its NUL.
inline constexpr int kHttpDateLen = 29;

// Writes the HTTP date of a GMT time into out (size bytes) and returns its length, or 0 when
// out cannot hold it with its NUL.
[[nodiscard]] int HttpDate(char* out, int size, const std::tm& gmt);

} // namespace sievo
