// The back-tracking matcher. A group's end, a "*" and a capture run each call the rest of the
// expression before they return, passing continuation frames down the call stack; so a
// failure later on comes back to them and they try the next position, alternative or length.

#include "match/command_match.h"
#include "match/matcher_input.h"

namespace sievo {

namespace {

// Walks the node bytes of a compiled expression from one text position and returns the farthest
// end reached, or nullptr. FullMatch sets up the root frame and the memo and starts Step, which
// handles plain nodes in its loop and calls itself for groups, for runs and for what follows them;
// Repeat matches repeated atoms and hands the remainder back to Step. A frame holds one body's
// start, end, open quote and continuation. Capture slots, the numbered count and st.frame are
// shared through the state, so a failed try has to put back what it changed there.
const char* Step(MatchState& st, const uint8_t* code, const char* p, MatchFrame& f);

// A frame of this run, numbered for the memo.
MatchFrame NewFrame(MatchFrame* parent, const char* start, StarMemo* memo) {
    return MatchFrame{parent, start, nullptr, nullptr, nullptr, -1, 0, memo, ++memo->frames};
}

// Slot of a capture operand: 0-9 as written, or the next numbered one.
int TakeSlot(MatchState& st, uint8_t s) {
    if (s < kSlotNext) return s;
    // When the numbered slots are used up the last one is taken again, which keeps the index in
    // range. Callers save st.numbered first and restore it on failure, so the next try gets the
    // same slot.
    if (st.numbered >= kNumberedSlots) st.numbered = kNumberedSlots - 1;
    return kNumberedBase + st.numbered++;
}

// Takes the atom as often as it can, up to max, then tries the rest once; no repetition is given
// back. A lazy run tries the rest before each further repetition once min is reached: for a lazy
// "a" with min 2 before "b", on "aaab", the filter refuses offset 2, the rest matches at 3 and the
// result is 4.
const char* Repeat(MatchState& st, const uint8_t* code, const char* p, MatchFrame& f) {
    uint32_t len = GetU16(code + 1);
    uint8_t flags = code[3];
    const uint8_t* atom = code + 4;
    uint32_t min = 0, max = kRepeatMaxCount;
    if (flags & kRepeatBounds) {
        min = GetU16(code + 4);
        max = GetU16(code + 6);
        if (max == kRepeatNoLimit) max = kRepeatMaxCount;
        atom = code + 8;
    }
    const uint8_t* cont = atom + len;
    // An atom of one byte (a literal, "?" or a class) is tested here, without a frame.
    const uint8_t op = atom[0];
    const bool one_byte =
        gMatchShortcuts && (op == kOpClass ? atom[ClassSize(atom)] == kOpEnd
                                           : (IsLiteralOp(op) || op == kOpAny) && atom[1] == kOpEnd);
    const RestFilter next(cont);
    uint32_t count = 0;
    const char* r = p;
    const char* lazy = nullptr;
    while (count < max && More(st, r) && MatchNesting::Tick()) {
        if ((flags & kRepeatLazy) && count >= min && next.Pass(st, r)) {
            lazy = Step(st, cont, r, f);
            if (lazy) break;
        }
        if (one_byte) {
            const auto b = static_cast<uint8_t>(*r);
            const bool hit = op == kOpClass ? ClassHit(atom, b) : op == kOpAny || LiteralHit(op, b);
            // As the atom's end node would, it needs a byte after it to look at.
            if (!hit || !More(st, r + 1)) break;
            ++r;
            ++count;
            continue;
        }
        MatchFrame a = NewFrame(nullptr, r, f.memo);
        const char* e = Step(st, atom, r, a);
        // An atom that matched no text ends the run uncounted; otherwise it would be tried at the
        // same place until max.
        if (!e || e <= r) break;
        r = e;
        ++count;
    }
    // The atom's frame has gone out of scope, so st.frame must be back on f before any return
    // below.
    st.frame = &f;
    if (count < min) return nullptr;
    if (lazy) return lazy;
    return Step(st, cont, r, f);
}

const char* Step(MatchState& st, const uint8_t* code, const char* p, MatchFrame& f) {
    MatchNesting nesting;
    if (!nesting.ok()) return nullptr;
    const uint8_t* const start_code = code;
    const uint8_t* alt = nullptr;    // pending alternative
    const uint8_t* second = nullptr; // pending second operand of "&" or "&&"
    bool same = false;               // "&&": the second operand must span the same text
    const char* r = nullptr;
    st.frame = &f;
    for (;;) {
        if (!InputFor(st, code, p)) goto fail;
        switch (*code) {
        case kOpEnd: {
            if (!f.end || p > f.end) f.end = p;
            if (f.parent) {
                if (f.capture >= 0) st.slots[f.capture].length = CaptureLen(f.start, p);
                uint16_t quote = f.parent->quote;
                r = Step(st, f.continuation, p, *f.parent);
                f.parent->quote = quote;
                st.frame = &f;
                if (!r) goto fail;
                goto success;
            }
            r = p;
            goto success;
        }
        case kOpRepeat:
            r = Repeat(st, code, p, f);
            if (!r) goto fail;
            goto success;
        case kOpAlt:
            alt = code + 3 + GetU16(code + 1) + 1;
            code += 3;
            continue;
        case kOpAnd:
        case kOpAndSame:
            second = code + 3 + GetU16(code + 1) + 1;
            same = *code == kOpAndSame;
            code += 3;
            continue;
        case kOpStar: {
            if (p >= st.end) {
                ++code;
                continue;
            }
            const bool remember = f.memo->Remembers(code);
            const char* failed_from = remember ? f.memo->FailedFrom(code, f.number) : nullptr;
            const char* from = p;
            const uint32_t refusals = MatchNesting::Refusals();
            const uint8_t* inner = StarAfterSpaces(code + 1);
            const bool once = inner && f.memo->Remembers(inner);
            bool settled = false; // every try from here on fails
            for (RestFilter rest(code + 1);; ++p) {
                const char* q = p = rest.Skip(st, p);
                // From failed_from on every try has failed before.
                if (settled || (failed_from && q >= failed_from) || !More(st, q) || !MatchNesting::Tick()) {
                    // A failure that the budget or the nesting limit caused may not hold next time.
                    if (remember && !MatchNesting::Exhausted() && refusals == MatchNesting::Refusals())
                        f.memo->Failed(code, f.number, from);
                    goto fail;
                }
                if (!rest.Pass(st, q)) continue;
                r = Step(st, code + 1, q, f);
                if (!r) {
                    settled = once && !MatchNesting::Exhausted() && refusals == MatchNesting::Refusals();
                    continue;
                }
                if (r <= q) {
                    r = TakeAll(st);
                    f.end = r;
                }
                goto success;
            }
        }
        case kOpCapture: {
            uint8_t s = code[1];
            code += 2;
            if (p >= st.end) continue;
            uint16_t numbered = st.numbered;
            int slot = TakeSlot(st, s);
            CaptureSlot saved = st.slots[slot];
            st.slots[slot] = CaptureSlot{p, 0};
            RestFilter rest(code);
            for (const char* q = p;; ++q) {
                q = rest.Skip(st, q);
                st.slots[slot].length = CaptureLen(p, q);
                if (!More(st, q) || !MatchNesting::Tick()) {
                    st.slots[slot] = saved;
                    st.numbered = numbered;
                    goto fail;
                }
                if (!rest.Pass(st, q)) continue;
                r = Step(st, code, q, f);
                if (!r) continue;
                if (r <= q) {
                    r = TakeAll(st);
                    f.end = r;
                    st.slots[slot].length = CaptureLen(p, r);
                }
                st.flags |= kMatchCaptured;
                goto success;
            }
        }
        case kOpGroup: {
            uint32_t mask = GetU32(code + 3);
            if (mask && !(mask & MaskBit(static_cast<uint8_t>(*p)))) goto fail;
            if (!FirstPass(st, code, p)) goto fail; // the body's first nodes
            const uint8_t* body = code + 7;
            const uint8_t* after = code + 3 + GetU16(code + 1) + 1;
            bool negated = *body == kOpNot;
            uint16_t numbered = st.numbered;
            MatchFrame g = NewFrame(negated ? nullptr : &f, p, f.memo);
            g.continuation = after;
            int slot = -1;
            CaptureSlot saved{};
            if (*after == kOpCapture) {
                slot = TakeSlot(st, after[1]);
                saved = st.slots[slot];
                st.slots[slot] = CaptureSlot{p, 0};
                g.continuation = after + 2;
                g.capture = static_cast<int16_t>(slot);
            }
            r = Step(st, negated ? body + 1 : body, p, g);
            st.frame = &f;
            if (negated) {
                if (r) {
                    if (slot >= 0) st.slots[slot] = saved;
                    st.numbered = numbered;
                    goto fail;
                }
                code = after; // on at the capture mark, if there is one
                continue;
            }
            if (!r) {
                if (slot >= 0) st.slots[slot] = saved;
                st.numbered = numbered;
                goto fail;
            }
            if (slot >= 0) {
                st.slots[slot] = CaptureSlot{g.start, CaptureLen(g.start, g.end)};
                st.flags |= kMatchCaptured;
            }
            if (g.end && (!f.end || g.end > f.end)) f.end = g.end;
            goto success;
        }
        case kOpNumber: {
            auto lo = static_cast<int32_t>(GetU32(code + 1));
            auto hi = static_cast<int32_t>(GetU32(code + 5));
            const char* q = p;
            bool quoted = Consumable(st, q) && (*q == '"' || *q == '\'');
            if (quoted) ++q;
            bool negative = Consumable(st, q) && *q == '-';
            if (negative) ++q;
            if (!Consumable(st, q) || *q < '0' || *q > '9') goto fail;
            uint32_t v = 0;
            while (Consumable(st, q) && *q >= '0' && *q <= '9')
                v = v * 10 + static_cast<uint32_t>(*q++ - '0');
            if (quoted) {
                if (!Consumable(st, q) || (*q != '"' && *q != '\'')) goto fail;
                ++q;
            }
            auto value = static_cast<int32_t>(negative ? 0u - v : v);
            if (value < lo || value > hi) goto fail;
            p = q;
            code += 9;
            continue;
        }
        case kOpEquals:
            p = SkipSpace(st, p);
            if (*p != '=') goto fail;
            p = SkipSpace(st, p + 1);
            ++code;
            continue;
        case kOpOpenQuote:
            if (*p != '"' && *p != '\'') goto fail;
            f.quote = static_cast<uint8_t>(*p++);
            ++code;
            continue;
        case kOpCloseQuote: {
            auto b = static_cast<uint8_t>(*p);
            if (f.quote) {
                if (b != f.quote) goto fail;
                if (p - 1 > f.start && p[-1] == '\\') goto fail;
                f.quote = 0;
            } else if (b != '\'') {
                goto fail;
            }
            ++p;
            ++code;
            continue;
        }
        case kOpWord:
            if (code[1] == kOpEnd || code[1] == kOpSpaces) {
                while (Consumable(st, p) && static_cast<uint8_t>(*p) > 32 && *p != '>')
                    ++p;
                ++code;
                continue;
            }
            if (p >= st.end) {
                ++code;
                continue;
            }
            for (RestFilter rest(code + 1);; ++p) {
                const char* q = p;
                if (!More(st, q) || !MatchNesting::Tick()) goto fail;
                if (rest.Pass(st, q)) {
                    r = Step(st, code + 1, q, f);
                    if (r) goto success;
                }
                if (!Consumable(st, q) || static_cast<uint8_t>(*q) <= 32 || *q == '>') goto fail;
            }
        case kOpAny:
            ++p;
            ++code;
            continue;
        case kOpClass:
            if (!ClassHit(code, static_cast<uint8_t>(*p))) goto fail;
            ++p;
            code += ClassSize(code);
            continue;
        case kOpSpace1:
            if (static_cast<uint8_t>(*p) > 32) goto fail;
            [[fallthrough]];
        case kOpSpaces:
            p = SkipSpace(st, p);
            ++code;
            continue;
        case kOpCommand:
            st.code = code;
            r = CommandMatch(st, p, code);
            st.frame = &f;
            if (!r) goto fail;
            p = r;
            code = st.code;
            continue;
        default:
            if (!IsLiteralOp(*code) || !LiteralHit(*code, static_cast<uint8_t>(*p))) goto fail;
            ++p;
            ++code;
            continue;
        }

    success:
        if (!f.farthest || r > f.farthest)
            f.farthest = r;
        else if (*start_code != kOpEnd)
            r = f.farthest;
        if (!second) return r;
        f.quote = 0;
        if (!same) {
            p = f.start;
            code = second;
            second = nullptr;
            alt = nullptr;
            continue;
        }
        {
            MatchFrame h = NewFrame(nullptr, f.start, f.memo);
            const char* end = st.end;
            const char* available = st.available;
            const char* span = f.end ? f.end : f.start;
            st.end = span;
            st.available = span;
            const char* r2 = Step(st, second, f.start, h);
            st.end = end;
            st.available = available;
            st.frame = &f;
            return (r2 && h.end == span) ? r : nullptr;
        }

    fail:
        if (!alt) return nullptr;
        p = f.start;
        code = alt;
        alt = nullptr;
        f.quote = 0;
        f.end = nullptr;
    }
}

} // namespace

// Needs st.code on the first code byte, since the header is found by stepping back from it. A
// negated expression skips the quick tests, as a body that fails means a match, of no length, at
// the start.
const char* FullMatch(MatchState& st) {
    const uint8_t* code = st.code;
    const uint8_t* const code0 = code;
    const uint32_t e_memo_from = reinterpret_cast<const MatchExpr*>(code - kExprHeaderSize)->memo_from;
    const char* start = st.position;
    bool negated = *code == kOpNot;
    if (negated) {
        ++code;
    } else if (!More(st, start) || !QuickPass(st, code, start)) {
        return nullptr;
    }
    StarMemo memo;
    if (gMatchShortcuts && e_memo_from != kMemoNever) memo.memo_from = code0 + e_memo_from;
    MatchFrame root = NewFrame(nullptr, start, &memo);
    // The root frame lives in this call only, and a command may start this run inside another one,
    // so the outer frame is put back.
    MatchFrame* outer = st.frame;
    const char* r = Step(st, code, start, root);
    st.frame = outer;
    if (negated) return r ? nullptr : start;
    return r;
}

} // namespace sievo
