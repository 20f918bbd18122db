// The scanning helpers the compilers share.

#include "match/compile_common.h"

#include <cstring>

namespace sievo {

thread_local int CompileNesting::depth_ = 0;

const char* SkipClassText(const char* p) {
    for (;;) {
        char c = *p;
        if (!c) return nullptr;
        if (c == '\\') {
            if (!p[1]) return nullptr;
            p += 2;
            continue;
        }
        ++p;
        if (c == ']') return p;
    }
}

namespace {

// Walks argument text at nesting depth 0, stepping over escapes and classes. Stops at the ")"
// that closes the level (returned unless want_comma) or, with want_comma, at a "," of this
// level. A null limit means the text's NUL ends the walk.
const char* ScanLevel(const char* p, const char* limit, bool want_comma) {
    int depth = 0;
    while (!limit || p < limit) {
        char c = *p;
        if (!c) return nullptr;
        if (c == '\\') {
            if (!p[1]) return nullptr;
            p += 2;
            continue;
        }
        if (c == '[') {
            p = SkipClassText(p + 1);
            if (!p) return nullptr;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth == 0) return want_comma ? nullptr : p;
            --depth;
        } else if (c == ',' && depth == 0 && want_comma) {
            return p;
        }
        ++p;
    }
    return nullptr;
}

} // namespace

const char* FindCloseParen(const char* p) {
    return ScanLevel(p, nullptr, false);
}

const char* FindComma(const char* p, const char* limit) {
    return limit ? ScanLevel(p, limit, true) : nullptr;
}

std::unique_ptr<char[]> CopyText(const char* b, const char* e) {
    size_t n = e > b ? static_cast<size_t>(e - b) : 0;
    std::unique_ptr<char[]> t(new char[n + 1]);
    if (n) std::memcpy(t.get(), b, n);
    t[n] = 0;
    return t;
}

} // namespace sievo
