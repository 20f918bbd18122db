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

const char* FindCloseParen(const char* p) {
    int depth = 0;
    for (;;) {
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
            if (depth == 0) return p;
            --depth;
        }
        ++p;
    }
}

const char* FindComma(const char* p, const char* limit) {
    int depth = 0;
    while (p < limit) {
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
            if (depth == 0) return nullptr;
            --depth;
        } else if (c == ',' && depth == 0) {
            return p;
        }
        ++p;
    }
    return nullptr;
}

std::unique_ptr<char[]> CopyText(const char* b, const char* e) {
    size_t n = e > b ? static_cast<size_t>(e - b) : 0;
    std::unique_ptr<char[]> t(new char[n + 1]);
    if (n) std::memcpy(t.get(), b, n);
    t[n] = 0;
    return t;
}

}  // namespace sievo
