#pragma once
// One filter: the same record holds a header filter or a web page filter. A header filter
// uses flags, name (its Key), url, next, header, match and replace; a web page filter uses
// everything but header. Texts are owned; an empty text counts as absent and then has no
// compiled form. Compiled forms are built once and only read while filters run.

#include "match/match_expr.h"
#include "match/replace_code.h"
#include "match/scan_hint.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace sievo {

// Pattern::flags
inline constexpr uint32_t kPatActive = 0x1;  // web: takes part in filtering
inline constexpr uint32_t kPatEdited = 0x2;  // changed in an editor since the last commit
inline constexpr uint32_t kPatNew = 0x4;     // came in by a merge or an import
inline constexpr uint32_t kPatMulti = 0x100; // web: the replacement is filtered again
inline constexpr uint32_t kPatIn = 0x100;    // header: applies to reply headers
inline constexpr uint32_t kPatOut = 0x200;   // header: applies to request headers

// Match texts that mark a web filter written before and after the page instead of matched.
inline constexpr const char* kMatchStart = "<start>";
inline constexpr const char* kMatchEnd = "<end>";

struct Pattern {
    uint32_t flags = 0;
    std::string name; // header: the Key text; web: the Name text
    std::string url;  // which URLs (from the host on) the filter applies to
    ExprPtr url_expr;
    Pattern* next = nullptr;
    std::string header;      // header: the header name taken from Key
    Pattern* prev = nullptr; // web: previous filter in the list
    std::string match;
    ExprPtr match_expr;
    std::string bounds; // web: region the match must cover entirely
    ExprPtr bounds_expr;
    int32_t limit = 0; // web: bytes from the position Bounds or Match may look at
    std::string replace;
    ReplacePtr replace_code;
    uint32_t first_mask = kMaskAll; // web: scan hints copied from Bounds or Match
    uint32_t second_mask = kMaskAll;
    ScanHint hint; // web: exact first bytes and a literal every match holds

    bool Has(uint32_t f) const { return (flags & f) != 0; }
};

// Filter texts compare with A-Z folded to a-z, byte by byte (unsigned).
inline int CompareNoCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i)
        if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]) ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
inline bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

} // namespace sievo
