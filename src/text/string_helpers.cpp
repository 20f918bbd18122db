/*
 * Parses, trims, copies and compares byte strings without regard to the locale. The digit parsers
 * advance a local position and store it only on success, so after -1 the caller can try another
 * form at the same place. The C-string functions answer an absent pointer with a return value
 * instead of reading it.
 */
#include "text/string_helpers.h"

#include <sys/stat.h>

namespace sievo {

namespace {

int Lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

} // namespace

int HexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int64_t ParseHex(const char** cur) {
    if (!cur || !*cur) return -1;
    const char* p = *cur;
    int64_t v = 0;
    int i = 0;
    // Eight digits are at most 0xFFFFFFFF, so a result is never negative and -1 stays unambiguous.
    // "1F" gives 1 * 16 + 15 = 31; a ninth digit stays under the cursor.
    for (int d; i < 8 && (d = HexDigit(static_cast<unsigned char>(*p))) >= 0; ++i, ++p)
        v = v << 4 | d;
    if (i == 0) return -1;
    *cur = p;
    return v;
}

int64_t ParseDec(const char** cur, int n) {
    if (!cur || !*cur) return -1;
    const char* p = *cur;
    int64_t v = 0;
    int i = 0;
    // Up to 18 digits fit an int64_t, so n should not exceed that.
    for (; i < n && *p >= '0' && *p <= '9'; ++i, ++p)
        v = v * 10 + (*p - '0');
    if (i == 0) return -1;
    *cur = p;
    return v;
}

int64_t ParseNum(const char** cur) {
    return ParseDec(cur, kParseNumDigits);
}

int SkipBlanks(const char** cur) {
    if (!cur || !*cur) return 0;
    const char* p = *cur;
    while (*p == ' ' || *p == '\t')
        ++p;
    *cur = p;
    return static_cast<unsigned char>(*p);
}

const char* NextListString(const char** cur) {
    if (!cur || !*cur) return nullptr;
    const char* p = *cur;
    while (*p)
        ++p;
    *cur = p + 1;
    return *cur;
}

int TrimRight(char* text) {
    if (!text || !*text) return 0;
    int n = 0;
    while (text[n])
        ++n;
    // Text made of blanks alone keeps its first byte, so the result is 1 and not 0.
    while (n > 1 && static_cast<unsigned char>(text[n - 1]) <= 32)
        text[--n] = 0;
    return n;
}

int StrCopyN(char* dest, const char* src, int size) {
    if (!dest || size <= 0) return 0;
    if (!src) {
        dest[0] = 0;
        return -1;
    }
    int n = 0;
    while (n < size - 1 && src[n]) {
        dest[n] = src[n];
        ++n;
    }
    dest[n] = 0;
    return n;
}

int StrEqualNoCase(const char* a, const char* b) {
    if (!a && !b) return 0;
    if (!a || !b) return -1;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    // Testing p alone is enough: if b ends first, its NUL differs from the byte of a.
    while (*p && Lower(*p) == Lower(*q))
        ++p, ++q;
    return Lower(*p) - Lower(*q);
}

int PrefixNoCase(const char* prefix, const char* text) {
    if (!prefix || !text) return -1;
    // A text shorter than the prefix stops the loop at its NUL, which matches no prefix byte.
    for (; *prefix; ++prefix, ++text) {
        if (Lower(static_cast<unsigned char>(*prefix)) != Lower(static_cast<unsigned char>(*text))) return 1;
    }
    return 0;
}

int FileModTime(const char* path, int64_t* out) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return 0;
    // out may be null when only the file's existence matters.
    if (out) *out = static_cast<int64_t>(st.st_mtim.tv_sec) * kFileTimePerSecond + st.st_mtim.tv_nsec;
    return 1;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

} // namespace sievo
