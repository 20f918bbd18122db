/*
 * Turns plain text and file paths into URL or HTML form and maps URL paths back to file names. The
 * escapers append to a caller's TextBuf. UrlEscape copies runs of allowed characters whole and
 * writes other bytes as "%XX", and FileUrl puts a "file:" prefix before its path-mode result.
 * UrlPathToFile reverses the coding into a plain char array.
 */
#include "text/string_helpers.h"

#include "platform/program_folder.h"

#include <cstring>

namespace sievo {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool Safe(unsigned char c, int mode) {
    if (IsAlnum(c)) return true;
    const char* set = mode == kUrlEscapeLink ? "*@-:_+./~!|$^?=&" : "*@-:_+./";
    // strchr also finds the set's own terminating NUL, so a zero byte has to be ruled out first.
    return c && std::strchr(set, c) != nullptr;
}

bool Fits(const TextBuf* t, int n) {
    return t->limit <= 0 || t->length + n <= t->limit;
}

} // namespace

int UrlEscape(TextBuf* t, const char* text, int mode) {
    if (!t) return 0;
    if (!text) text = "";
    (void)TextAppendBytes(t, "", 0); // best-effort: storage exists even for an empty text
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char* run = p;
        while (*p && Safe(*p, mode))
            ++p;
        if (p > run && !TextAppendBytes(t, run, static_cast<int32_t>(p - run))) break;
        if (!*p) break;
        unsigned char c = *p++;
        if (c == '\\' && mode == kUrlEscapePath) {
            if (!TextAppendChar(t, '/')) break;
            continue;
        }
        char esc[3] = {'%', kHex[c >> 4], kHex[c & 15]};
        // The escape is checked as a whole, so one that would pass the limit is not started and no
        // "%2" is left at the end.
        if (!Fits(t, 3) || !TextAppendBytes(t, esc, 3)) break;
    }
    return t->length;
}

int HtmlEscape(TextBuf* t, const char* text, int max) {
    if (!t) return 0;
    int start = t->length;
    if (!text) return start;
    for (const char* p = text; *p; ++p) {
        // The longest entity has 5 characters, so stopping here keeps the addition to at most max
        // - 1: with max 10, "&amp;" may still start at 4 and end at 9.
        if (t->length - start >= max - 5) break;
        int ok;
        switch (*p) {
        case '&':
            ok = TextAppendBytes(t, "&amp;", 5);
            break;
        case '<':
            ok = TextAppendBytes(t, "&lt;", 4);
            break;
        case '>':
            ok = TextAppendBytes(t, "&gt;", 4);
            break;
        default:
            ok = TextAppendChar(t, *p);
        }
        if (!ok) break;
    }
    return start;
}

int FileUrl(TextBuf* t, const char* path) {
    if (!t) return 0;
    if (!path) path = "";
#ifdef _WIN32
    TextAppendStr(t, "file:///");
    int start = t->length;
    UrlEscape(t, path, kUrlEscapePath);
    if (path[0] && path[1] == ':' && t->length > start + 1 && t->text[start + 1] == ':')
        t->text[start + 1] = '|';
#else
    // The path's own leading "/" is the third slash.
    (void)TextAppendStr(t, path[0] == '/' ? "file://" : "file:///"); // cut
    UrlEscape(t, path, kUrlEscapePath);
#endif
    return t->length;
}

int ProgramFileUrl(TextBuf* t, const char* program_folder) {
    return FileUrl(t, program_folder);
}

int ProgramFileUrl(TextBuf* t) {
    return FileUrl(t, ProgramFolder().c_str());
}

// Needs room in out for the length of path plus a NUL, as decoding never lengthens the text.
int UrlPathToFile(char* out, const char* path) {
    if (!out) return 0;
    int n = 0;
    if (path) {
        for (const char* p = path; *p;) {
            char c = *p;
            if (c == '%') {
                int hi = HexDigit(static_cast<unsigned char>(p[1]));
                int lo = hi >= 0 ? HexDigit(static_cast<unsigned char>(p[2])) : -1;
                // "%2F" gives 2 << 4 | 15 = 47, a "/". "%00" stays as written, since a decoded NUL
                // would end the name early.
                if (lo >= 0 && (hi | lo) != 0) {
                    out[n++] = static_cast<char>(hi << 4 | lo);
                    p += 3;
                    continue;
                }
            }
#ifdef _WIN32
            if (c == '/')
                c = '\\';
            else if (c == '|')
                c = ':';
#endif
            out[n++] = c;
            ++p;
        }
    }
    out[n] = 0;
    return n;
}

} // namespace sievo
