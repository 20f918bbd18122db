/*
 * Formats a broken-down GMT time as an HTTP date, taking the names from fixed English tables so
 * that the locale has no effect.
 */
#include "text/http_date.h"

#include <cstdio>

namespace sievo {

namespace {
constexpr const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
} // namespace

int HttpDate(char* out, int size, const std::tm& gmt) {
    if (!out || size <= kHttpDateLen) return 0;
    // A remainder can be negative in C++, so 7 is added before the second one: -1 picks Sat.
    int wday = (gmt.tm_wday % 7 + 7) % 7;
    int mon = (gmt.tm_mon % 12 + 12) % 12;
    int n = std::snprintf(out, static_cast<size_t>(size), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[wday],
                          gmt.tm_mday, kMonths[mon], gmt.tm_year + 1900, gmt.tm_hour, gmt.tm_min, gmt.tm_sec);
    return n > 0 && n < size ? n : 0;
}

} // namespace sievo
