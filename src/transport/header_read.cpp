#include "transport/header_read.h"

#include "core/conn.h"
#include "core/header_list.h"
#include "core/header_node.h"
#include "transport/base_stage.h"
#include "transport/stage.h"

#include <algorithm>

namespace sievo {

namespace {

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// Uses up n peeked bytes. False when the chain used up fewer: what follows in the stream is
// then not what was peeked, and the line must end here.
bool UseUp(Conn& conn, int n) {
    return ChainRead(conn, nullptr, n) == n;
}

// Reads one line's text (without its end) into buf, at most room bytes, peeking so that
// nothing past the line is used up. The line end is used up, and with it the second byte of a
// CR LF or LF CR pair; one not in hand yet is dropped when it comes, never waited for. Returns
// the text's length; ended tells whether a line end was seen.
// When the chain will not use up what it let peek, the text read so far is returned as if the
// stream had ended.
int ScanLine(Conn& conn, char* buf, int room, bool& ended) {
    ended = false;
    int len = 0;
    while (len < room) {
        int got = ChainPeek(conn, buf + len, std::min(room - len, kPeekStep));
        if (got <= 0) break;
        int i = 0;
        while (i < got && !IsLineEnd(buf[len + i]))
            ++i;
        if (i == got) {
            if (!UseUp(conn, got)) break;
            len += got;
            continue;
        }
        char partner = buf[len + i] == '\r' ? '\n' : '\r';
        if (i + 1 < got) {
            if (!UseUp(conn, i + (buf[len + i + 1] == partner ? 2 : 1))) break;
        } else {
            if (!UseUp(conn, i + 1)) break;
            if (InputInHand(conn)) {
                char next;
                if (ChainPeek(conn, &next, 1) == 1 && next == partner && !UseUp(conn, 1)) break;
            } else {
                SkipPartnerIfNext(conn, partner); // the peer may be waiting for an answer now
            }
        }
        ended = true;
        return len + i;
    }
    return len;
}

} // namespace

int ReadLine(Conn& conn, char* buf, int size) {
    int room = size - 2;
    if (size > 0) buf[0] = 0;
    if (room <= 0) return 0;
    bool ended;
    int len = ScanLine(conn, buf, room, ended);
    if (ended) {
        buf[len++] = '\r';
        buf[len++] = '\n';
    }
    buf[len] = 0;
    return len;
}

int ReadHeaderLine(Conn& conn, TextBuf& text, int size) {
    int room = size - 2;
    if (room <= 0 || !TextReserve(&text, room + 2)) return 0;
    bool ended;
    int len = ScanLine(conn, text.text, room, ended);
    if (!ended && len < room) conn.Set(ConnFlags::StreamCut);
    text.text[len++] = '\r';
    text.text[len++] = '\n';
    text.text[len] = 0;
    text.length = len;
    return len;
}

int PeekText(Conn& conn, char* buf, int n) {
    int got = n > 0 ? ChainPeek(conn, buf, n) : 0;
    if (got < 0) got = 0;
    buf[got] = 0;
    return got;
}

int ReadHeaderBlock(Conn& conn, bool* over_limit) {
    if (over_limit) *over_limit = false;
    TextBuf line;
    HeaderNode* cur = nullptr;
    int bad = 0;
    int total = 0;
    for (;;) {
        int len = ReadHeaderLine(conn, line, kHeaderLineSize);
        if (len == 0) return 0; // out of memory
        if (len <= 2) return 1;
        total += len;
        if (total > kMaxHeaderBlock) {
            if (over_limit) *over_limit = true;
            return 0;
        }
        len -= 2;
        const unsigned char* s = reinterpret_cast<const unsigned char*>(line.text);
        int pos;
        if (s[0] <= ' ') { // continues the header before it
            if (!cur) {
                ++bad;
                if (bad >= kMaxBadLines) return 0;
                continue;
            }
            if (cur->value.length < kMaxHeaderValue && !TextAppendChar(&cur->value, ' ')) return 0;
            pos = 0;
        } else {
            int k = 0;
            int scan = std::min(len, kMaxHeaderName);
            while (k < scan && s[k] != ':' && s[k] >= ' ')
                ++k;
            if (k >= len || s[k] != ':') {
                ++bad;
                if (bad >= kMaxBadLines) return 0;
                continue;
            }
            cur = HeaderAppend(conn.headers, std::string_view(line.text, k), {});
            if (!cur) return 0;
            bad = 0;
            pos = k + 1;
        }
        while (pos < len && s[pos] <= ' ')
            ++pos;
        if (pos >= len || cur->value.length >= kMaxHeaderValue) {
            ++bad;
            if (bad >= kMaxBadLines) return 0;
            continue;
        }
        int n = std::min(len - pos, kMaxHeaderValue - cur->value.length);
        // A NUL would end the value for some readers and not for others (RFC 9110 5.5).
        std::replace(line.text + pos, line.text + pos + n, '\0', ' ');
        if (!TextAppendBytes(&cur->value, line.text + pos, n)) return 0;
    }
}

} // namespace sievo
