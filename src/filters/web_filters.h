#pragma once
// Web page filters: the records, the [Patterns] section that stores them and the list
// operations of loading, merging and the filter editor.

#include "filters/pattern.h"

#include <cstdio>
#include <memory>
#include <string_view>

namespace sievo {

struct Conn;

// Field sizes; longer texts are cut.
inline constexpr int kWebNameMax = 80;
inline constexpr int kWebUrlMax = 2048;
inline constexpr int kWebMatchMax = 4096;
inline constexpr int kWebBoundsMax = 256;
inline constexpr int kWebReplaceMax = 4096;
// Limit of a record without a Limit line.
inline constexpr int kWebDefaultLimit = 4096;
// Lines longer than this are written as several continuation lines.
inline constexpr int kWebWriteLineMax = 2047;
inline constexpr const char* kUnnamedPattern = "[Unnamed Pattern]";

// The process-wide list, in section order, linked both ways. Replaced only behind
// LockTable[0] with WebFiltersInUse at 0. A list owns its filters: they come in as a
// unique_ptr and leave it only through UnlinkWebFilter and FreeWebFilters.
extern Pattern* WebFilterList;

// Fills a record from its texts (empty means absent). 1 on success, else the last failure in
// this order: -1 a non-empty URL does not compile, -2 Match is empty or does not compile, -3 a
// non-empty Bounds does not compile, -4 a non-empty Replace does not compile; 0 without memory.
// The record is unchanged on failure.
[[nodiscard]] int BuildWebFilter(Pattern& p, uint32_t flags, std::string_view name, std::string_view url,
                                 std::string_view match, std::string_view bounds, int limit,
                                 std::string_view replace);

// Name, Match, Replace, Bounds and URL equal without case, and the same Limit.
bool WebFilterEqual(const Pattern& a, const Pattern& b);

// Inserts a filter read by a merge: before the first filter of the same name that is not new,
// else after the merge cursor (at the head when there is none). 0 when it was a duplicate
// and has been freed, else 1.
[[nodiscard]] int MergeWebFilter(std::unique_ptr<Pattern> p, Pattern*& list);

// Takes p out of the list and frees it.
void UnlinkWebFilter(Pattern* p, Pattern*& list);

// Appends p at the end of the list.
void AppendWebFilter(std::unique_ptr<Pattern> p, Pattern*& list);

// Reads the body of a [Patterns] section from the stream's position up to the next section or
// the end. Returns the number of filters kept.
int ReadWebFilters(std::FILE* stream, int merge, uint32_t initial_flags, Pattern*& list);

// Writes the [Patterns] section for the list.
void WriteWebFilters(std::FILE* stream, const Pattern* list);
inline void WriteWebFilters(std::FILE* stream) {
    WriteWebFilters(stream, WebFilterList);
}

// Frees every filter, from the last one back, and empties the list.
void FreeWebFilters(Pattern*& list);
inline void FreeWebFilters() {
    FreeWebFilters(WebFilterList);
}

// Whether f applies to the page of conn's request: Active, Match not "<end>", and no URL or
// one that matches the URL from the host on.
bool WebFilterApplies(const Pattern& f, Conn& conn);

} // namespace sievo
