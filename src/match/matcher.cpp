// Entry points of the matcher, its state handling and the streaming input.

#include "match/matcher.h"

#include "core/conn.h"
#include "core/request_info.h"
#include "match/matcher_input.h"
#include "platform/lock_table.h"
#include "platform/ui_seam.h"
#include "transport/stage.h"

#include <cstdio>
#include <cstring>

namespace sievo {

// Nested groups deeper than this are simply allowed.
constexpr int kFirstPassDepth = 4;

bool FirstPass(MatchState& st, const uint8_t* node, const char* p, int depth) {
    if (!gMatchShortcuts) return true;
    for (;;) {
        uint8_t op = *node;
        auto b = static_cast<uint8_t>(*p);
        // The frequent nodes first, tested one by one.
        if (op > 32) return LiteralsPass(st, node, p);
        if (op == kOpSpaces) {
            // The run never gives anything back: what follows must fit after it.
            if (b <= 32) p = SkipSpace(st, p);
            ++node;
            continue;
        }
        if (op == kOpGroup) {
            uint32_t mask = GetU32(node + 3);
            if (mask && !(mask & MaskBit(b))) return false;
            const uint8_t* body = node + 7;
            if (*body == kOpNot || depth >= kFirstPassDepth) return true; // a negated group may match empty
            node = body;
            ++depth;
            continue;
        }
        if (op == kOpAlt) {
            if (depth >= kFirstPassDepth) return true;
            for (;; node += 3 + GetU16(node + 1) + 1) {
                const uint8_t* a = *node == kOpAlt ? node + 3 : node;
                bool pass = *a > 32 ? LiteralsPass(st, a, p) : FirstPass(st, a, p, depth + 1);
                if (pass || a == node) return pass;
            }
        }
        switch (op) {
        case '\t':
        case '\n':
        case '\r':
            return LiteralsPass(st, node, p);
        case kOpSpace1:
            return b <= 32;
        case kOpClass:
            return ClassHit(node, b);
        case kOpOpenQuote:
        case kOpCloseQuote:
            return b == '"' || b == '\'';
        case kOpEquals:
            return b <= 32 || b == '=';
        case kOpAnd:
        case kOpAndSame:
            node += 3; // the first operand runs first, from the same place
            continue;
        default:
            return true;
        }
    }
}

const char* TakeAll(MatchState& st) {
    while (st.available < st.end && MatchFetch(st) > 0) {
    }
    return st.available < st.end ? st.available : st.end;
}

const char* MatchRun(MatchState& st) {
    const auto* e = reinterpret_cast<const MatchExpr*>(st.code);
    if (!e) return st.position;
    st.code = e->code;
    st.available = st.read_pos < st.end ? st.read_pos : st.end;
    if (!MatchNesting::Outermost()) return e->matcher(st);
    MatchNesting::StartAttempt();
    const char* r = e->matcher(st);
    if (!MatchNesting::Exhausted()) return r;
    // Whatever the steps cut short decided (a negation may have turned their failure into a
    // match), the attempt fails here.
    st.flags |= kMatchOverBudget;
    return nullptr;
}

int MatchText(const char* text, const MatchExpr* expr) {
    if (!expr) return 1;
    if (!text) text = "";
    MatchState st{};
    st.tag = kTagText;
    const char* end = text + std::strlen(text);
    st.position = text;
    st.end = end;
    // Never written: without an input connection nothing is fetched.
    st.read_pos = const_cast<char*>(end) + 1;
    MatchReset(st);
    const char* r = MatchRun(st, expr);
    MatchRelease(st);
    return r ? 1 : 0;
}

int MatchUrl(Conn& conn, const MatchExpr* expr) {
    if (!expr) return 1;
    RequestInfo* rq = conn.request;
    if (!rq || !rq->host || !rq->url_end || rq->url_end < rq->host) return 0;
    MatchState st{};
    st.tag = kTagUrl;
    st.input = &conn;
    st.output = &conn;
    st.position = rq->host;
    st.end = rq->url_end;
    st.read_pos = rq->url_end + 1;
    MatchReset(st);
    const char* r = MatchRun(st, expr);
    MatchRelease(st);
    return r ? 1 : 0;
}

void MatchReset(MatchState& st) {
    for (int i = 0; i < kNumberedBase; ++i)
        st.slots[i] = CaptureSlot{nullptr, 0};
    MatchRelease(st);
    st.flags &= static_cast<uint16_t>(~(kMatchCaptured | kMatchStop));
    st.numbered = 0;
}

void MatchRelease(MatchState& st) {
    if (st.flags & kMatchLocked) {
        LockLeave(kLockPrompt);
        st.flags &= static_cast<uint16_t>(~kMatchLocked);
    }
}

namespace {

// The read takes the whole room when fill_room is set and more than a piece is free.
int Fetch(MatchState& st, bool fill_room) {
    if (st.end - st.available <= 0) return 0;
    if (!st.input || !st.buffer || !st.buffer->base || !st.read_pos) {
        // Nothing to pull from: the text ends with the bytes there are.
        st.end = st.available;
        return 0;
    }
    auto wanted = st.end - st.available;
    // One byte of the buffer always stays spare: it is the readable byte at a text's end.
    char* last = st.buffer->base + st.buffer->size - 1;
    auto room = last - st.read_pos;
    auto n = (wanted > kFetchPiece || room > kFetchPiece) ? kFetchPiece : wanted;
    // The stages hand over what has arrived without waiting for the rest: a page then costs
    // a few receives and flushes rather than one of each per piece.
    if (fill_room && room > kFetchPiece) n = room;
    // A broken output shows at the next write, which sets kMatchWriteFailed.
    if (st.output) (void)ChainFlush(*st.output); // best-effort
    if (n > room) {
        char msg[40];
        std::snprintf(msg, sizeof msg, "Read Over=%d", static_cast<int>(room - n));
        AppErrorBox(msg);
        n = room;
        if (n <= 0) {
            // The buffer is full: the text ends with the bytes it holds, so that nothing past
            // the buffer is ever looked at.
            if (room == 0) *st.read_pos = 0;
            st.end = st.available;
            return 0;
        }
    }
    int got = ChainRead(*st.input, st.read_pos, static_cast<int>(n));
    if (got <= 0) {
        st.end = st.read_pos;
        st.available = st.read_pos;
        *st.read_pos = 0;
        return 1;
    }
    st.read_pos += got;
    *st.read_pos = 0;
    st.available = st.read_pos < st.end ? st.read_pos : st.end;
    return got;
}

} // namespace

// Kept out of line: the matchers' fast paths only test `available` and call this rarely.
[[gnu::noinline]] int MatchFetch(MatchState& st) {
    return Fetch(st, false);
}

int MatchFetchRoom(MatchState& st) {
    return Fetch(st, true);
}

void MatchForget(MatchState& st, const char* start, int length) {
    int used = kNumberedBase + st.numbered;
    if (used > kCaptureSlots) used = kCaptureSlots;
    const char* stop = start + length;
    for (int i = 0; i < used; ++i) {
        const char* t = st.slots[i].text;
        if (t && t >= start && t < stop) st.slots[i] = CaptureSlot{nullptr, 0};
    }
}

} // namespace sievo
