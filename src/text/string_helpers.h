// Escaping, file URLs, digit and cursor parsers and small string helpers shared by every
// hand-written parser. Text is bytes; letter case is ignored for A-Z only.
#pragma once

#include "text/text_buf.h"

#include <cstdint>
#include <string_view>

namespace sievo {

// UrlEscape modes.
constexpr int kUrlEscapePlain = 0; // keeps letters, digits and "*@-:_+./"
constexpr int kUrlEscapePath = 1;  // as plain, a backslash becomes "/" first (local paths)
constexpr int kUrlEscapeLink = 2;  // keeps letters, digits and "*@-:_+./~!|$^*?=&" (whole URLs)

// Appends text with every byte outside the mode's safe set as "%XX"; returns the new length.
int UrlEscape(TextBuf* t, const char* text, int mode);
// Appends text with & < > as entities, stopping before the first character met once the buffer
// has grown by max - 5 or more; returns the length it had on entry.
int HtmlEscape(TextBuf* t, const char* text, int max);
// Appends the "file:" URL of a local path; returns the new length. An absolute POSIX path gives
// "file://" + path (three slashes in all); "C:\dir" gives "file:///C|/dir".
int FileUrl(TextBuf* t, const char* path);
// FileUrl of the program folder (ProgramFolder(), or the one given).
int ProgramFileUrl(TextBuf* t);
int ProgramFileUrl(TextBuf* t, const char* program_folder);
// Copies a URL path into out as a local file name, decoding "%XX"; returns the output length.
// "%00" is copied as it stands so a path cannot be cut short. On Windows "/" becomes "\" and "|"
// becomes ":"; on POSIX both stay. out must hold strlen(path) + 1 bytes.
int UrlPathToFile(char* out, const char* path);

// 0-15 for a hexadecimal digit, -1 otherwise.
int HexDigit(int c);
// Reads up to 8 hex digits at *cur and returns their value; -1 (cursor left) when there is none.
int64_t ParseHex(const char** cur);
// Reads up to n decimal digits; -1 (cursor left) when there is none.
int64_t ParseDec(const char** cur, int n);
constexpr int kParseNumDigits = 12;
// ParseDec with 12 digits.
int64_t ParseNum(const char** cur);
// Skips spaces and tabs; returns the byte now under the cursor (0 at the end).
int SkipBlanks(const char** cur);
// In a run of NUL-terminated strings, moves the cursor past the current one and returns the new
// position; nullptr when the cursor or its value is absent.
const char* NextListString(const char** cur);

// Cursor forms over writable text.
inline int64_t ParseHex(char** cur) {
    return ParseHex(const_cast<const char**>(cur));
}
inline int64_t ParseDec(char** cur, int n) {
    return ParseDec(const_cast<const char**>(cur), n);
}
inline int64_t ParseNum(char** cur) {
    return ParseNum(const_cast<const char**>(cur));
}
inline int SkipBlanks(char** cur) {
    return SkipBlanks(const_cast<const char**>(cur));
}

// Overwrites trailing bytes <= 32 with NUL, never the first byte; returns the remaining length.
int TrimRight(char* text);
// Copies at most size - 1 bytes, always terminating; returns the count copied, 0 when size <= 0
// or dest is absent (nothing written), -1 for an absent src (dest emptied).
int StrCopyN(char* dest, const char* src, int size);
// Case-blind comparison: <0, 0, >0; both absent 0, exactly one absent -1.
int StrEqualNoCase(const char* a, const char* b);
// Whether two texts are equal ignoring ASCII case.
bool EqualNoCase(std::string_view a, std::string_view b);
// 0 when text starts with prefix ignoring case, 1 otherwise, -1 when either is absent.
int PrefixNoCase(const char* prefix, const char* text);

// Units of FileModTime: nanoseconds since the Unix epoch.
constexpr int64_t kFileTimePerSecond = 1000000000;
// Stores the file's last-write time; 1, or 0 when the file does not exist.
int FileModTime(const char* path, int64_t* out);

} // namespace sievo
