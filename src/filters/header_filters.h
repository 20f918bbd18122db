#pragma once
// Header filters: add, rewrite or remove one header of outgoing requests or incoming replies,
// or (header name "URL") run a replacement for its commands alone. They live in one ordered
// list; the [HTTP headers] section of a configuration file stores it.

#include "filters/pattern.h"

#include <cstdio>
#include <memory>
#include <string_view>

namespace sievo {

struct Conn;
struct Session;

// The value buffer replacements expand into: at most kHeaderValueMax - 1 characters.
inline constexpr int kHeaderValueMax = 16384;
// Header name of the pseudo-header that tests the request URL (compared exactly).
inline constexpr std::string_view kUrlPseudoHeader = "URL";

// The process-wide list. Filters whose Key begins with "URL:" stand first, the others in
// ascending order of Key without case. Replaced only behind LockTable[3] with
// HeaderFiltersInUse at 0.
extern Pattern* HeaderFilterList;

// Runs the filters of one direction (kPatOut for request headers, kPatIn for reply headers)
// over owner's header list; s supplies the request URL and is what the commands act on.
// Nonzero when a replacement set the kill flag.
[[nodiscard]] int FilterHeaders(Conn& owner, Session& s, int direction);

// Fills a record from its texts (empty means absent). 1 on success, -2 when a non-empty URL
// does not compile, -1 when a non-empty Match does not compile, -3 when a non-empty Replace
// does not compile, 0 without memory; the record is unchanged on failure.
[[nodiscard]] int BuildHeaderFilter(Pattern& p, uint32_t flags, std::string_view key, std::string_view url,
                                    std::string_view match, std::string_view replace);

// The header name of a Key: up to its first ":" or byte below "!" (signed).
std::string_view HeaderNameOfKey(std::string_view key);

// Same header name, Match, Replace and URL, without case. Key beyond the name and the flags
// are not compared.
bool HeaderFilterDuplicate(const Pattern& a, const Pattern& b);

// Puts p into the list at its place by Key (see HeaderFilterList), after the filters with an
// equal Key (and a URL filter after the other URL filters): a list keeps its order when it is
// written and read back.
// The list owns its filters from here on; FreeHeaderFilters frees them.
void InsertHeaderFilter(Pattern*& list, std::unique_ptr<Pattern> p);

// Reads the body of an [HTTP headers] section from the stream's position up to the next
// section or the end. With merge, new filters get kPatNew and duplicates are dropped.
// Returns the number of filters added.
int ReadHeaderFilters(std::FILE* stream, int merge, uint32_t initial_flags, Pattern*& list);

// Writes the [HTTP headers] section for the list.
void WriteHeaderFilters(std::FILE* stream, const Pattern* list);
inline void WriteHeaderFilters(std::FILE* stream) {
    WriteHeaderFilters(stream, HeaderFilterList);
}

// Frees every filter of the list and empties it.
void FreeHeaderFilters(Pattern*& list);
inline void FreeHeaderFilters() {
    FreeHeaderFilters(HeaderFilterList);
}

} // namespace sievo
