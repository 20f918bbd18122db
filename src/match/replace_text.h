#pragma once
// Text transforms of the replacement-only commands: the date format of $DTM, the escaping of
// $WESC and the decoding of $UESC. They work on plain bytes; ExpandReplace feeds them.

#include <cstdint>
#include <ctime>

namespace sievo {

// $DTM builds its output in an area of this size.
inline constexpr int kDtmArea = 256;
// "I" is written only when at least this many bytes are left in the area.
inline constexpr int kDtmHttpDateRoom = 31;

// The moment a $DTM formats: local time, milliseconds, and the same instant in GMT for "I".
struct DtmTime {
    std::tm local{};
    std::tm gmt{};
    int ms = 0;
};

// The current time.
DtmTime DtmNow();

// Writes format into out (size bytes, NUL-terminated, output stops when full). conn_id is the
// input connection's ConnId for "c". Returns the length written.
int DtmFormat(char* out, int size, const char* format, const DtmTime& t, int conn_id);

// $WESC: true for the twelve characters of the matching language that get a backslash.
bool WescSpecial(unsigned char c);

// $UESC: replaces, in place, every "%" and two hexadecimal digits whose value is 33-126 by
// that character; other "%" sequences stay. Returns the new length.
int UescDecode(char* text, int len);

} // namespace sievo
