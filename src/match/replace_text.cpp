/*
 * Formats a time by a string of single letters and decodes percent sequences in place. DtmFormat
 * hands each format byte to DtmLetter, which appends through DtmOut; a combined letter such as U
 * calls DtmLetter again for its parts. DtmOut carries the write position and the full flag, and
 * the format loop ends once that flag is set. UescDecode and WescSpecial share no state with this.
 */
#include "match/replace_text.h"

#include "text/http_date.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace sievo {

namespace {

constexpr const char* kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Appends to a fixed area; once a piece does not fit the area counts as full.
struct DtmOut {
    char* out;
    int size;
    int len = 0;
    bool full = false;

    // A piece that does not fit is still copied up to the room left, less one byte for the
    // terminator: with size 8 and len 5, "2024" adds "20" and sets full.
    void Put(const char* s, int n) {
        if (full) return;
        int room = size - 1 - len;
        if (n > room) {
            n = room;
            full = true;
        }
        std::memcpy(out + len, s, static_cast<size_t>(n));
        len += n;
        out[len] = 0;
    }
    void Num(const char* fmt, int v) {
        char b[16];
        int n = std::snprintf(b, sizeof b, fmt, v);
        Put(b, n);
    }
};

// Hours 0 and 12 both give 12; 13 gives 1.
int Hour12(int h) {
    h %= 12;
    return h == 0 ? 12 : h;
}

void DtmLetter(DtmOut& o, char c, const DtmTime& t, int conn_id) {
    const std::tm& lt = t.local;
    switch (c) {
    case 'Y':
        o.Num("%d", lt.tm_year + 1900);
        break;
    case 'M':
        o.Num("%d", lt.tm_mon + 1);
        break;
    case 'D':
        o.Num("%d", lt.tm_mday);
        break;
    case 'H':
        o.Num("%02d", lt.tm_hour);
        break;
    case 'h':
        o.Num("%02d", Hour12(lt.tm_hour));
        break;
    case 'm':
        o.Num("%02d", lt.tm_min);
        break;
    case 's':
        o.Num("%02d", lt.tm_sec);
        break;
    case 't':
        o.Num("%02d", t.ms);
        break;
    case 'a':
    case 'p':
        o.Put(lt.tm_hour < 12 ? "am" : "pm", 2);
        break;
    case 'w':
        // The second remainder keeps the index within 0-6 for a negative day too: -1 gives 6,
        // "Sat".
        o.Put(kWeekdays[(lt.tm_wday % 7 + 7) % 7], 3);
        break;
    case 'c':
        o.Num("%d", conn_id);
        break;
    case 'U':
        for (char k : {'M', '/', 'D', '/', 'Y'})
            DtmLetter(o, k, t, conn_id);
        break;
    case 'E':
        for (char k : {'D', '/', 'M', '/', 'Y'})
            DtmLetter(o, k, t, conn_id);
        break;
    case 'd':
        for (char k : {'Y', '-', 'M', '-', 'D'})
            DtmLetter(o, k, t, conn_id);
        break;
    case 'T':
        for (char k : {'H', ':', 'm', ':', 's'})
            DtmLetter(o, k, t, conn_id);
        break;
    case 'I':
        if (!o.full && o.size - 1 - o.len >= kDtmHttpDateRoom) {
            o.len += HttpDate(o.out + o.len, o.size - o.len, t.gmt);
            break;
        }
        o.Put(&c, 1);
        break;
    default:
        o.Put(&c, 1);
        break;
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

DtmTime DtmNow() {
    DtmTime t;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &t.local);
    gmtime_r(&secs, &t.gmt);
    t.ms = static_cast<int>(tv.tv_usec / 1000);
    return t;
}

int DtmFormat(char* out, int size, const char* format, const DtmTime& t, int conn_id) {
    if (!out || size <= 0) return 0;
    out[0] = 0;
    DtmOut o{out, size};
    for (const char* p = format ? format : ""; *p && !o.full; ++p)
        DtmLetter(o, *p, t, conn_id);
    return o.len;
}

bool WescSpecial(unsigned char c) {
    switch (c) {
    case '*':
    case '?':
    case '|':
    case '&':
    case '+':
    case '[':
    case ']':
    case '(':
    case ')':
    case '"':
    case '\'':
    case '\\':
        return true;
    default:
        return false;
    }
}

int UescDecode(char* text, int len) {
    int w = 0;
    for (int r = 0; r < len; ++r) {
        // Both digits must lie within len. The result is never read again, so "%2541" becomes
        // "%41" and not "A".
        if (text[r] == '%' && r + 2 < len) {
            int h = HexValue(text[r + 1]), l = HexValue(text[r + 2]);
            int v = h * 16 + l;
            if (h >= 0 && l >= 0 && v >= 33 && v <= 126) {
                text[w++] = static_cast<char>(v);
                r += 2;
                continue;
            }
        }
        text[w++] = text[r];
    }
    // Written only when the text shrank, so the byte at text[len] is never touched.
    if (w < len) text[w] = 0;
    return w;
}

} // namespace sievo
