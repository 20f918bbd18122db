#pragma once
// Input access and the element rules both matchers share.

#include "match/command_match.h"
#include "match/match_expr.h"
#include "match/match_state.h"
#include "match/matcher.h"

#include <cstdint>
#include <cstring>

namespace sievo {

// Nested matcher steps a thread may stack up (the expression's nesting, $NEST and $LST runs);
// deeper is no match rather than a blown stack.
inline constexpr int kMaxMatchNesting = 2500;

// Steps (matcher calls and positions tried by its loops) one match attempt may take, the runs
// of the commands inside it included. Past it the attempt fails where it started, so that no
// expression can hold a page up for long, whatever text it meets.
inline constexpr int64_t kMatchStepBudget = int64_t{1} << 21;

// Counts the nesting of matcher steps and the steps of the current attempt on this thread.
class MatchNesting {
public:
    MatchNesting() : ok_(++depth_ <= kMaxMatchNesting && Spend()) {
        if (depth_ > kMaxMatchNesting) ++refusals_;
    }
    ~MatchNesting() { --depth_; }
    MatchNesting(const MatchNesting&) = delete;
    MatchNesting& operator=(const MatchNesting&) = delete;
    bool ok() const { return ok_; }

    // The budget each attempt starts with; -1 for none. Test drivers change it.
    static void SetBudget(int64_t n) { attempt_budget_ = n; }
    static int64_t Budget() { return attempt_budget_; }
    // A run outside any other matcher run starts an attempt with a full budget.
    static bool Outermost() { return depth_ == 0; }
    static void StartAttempt() {
        budget_ = attempt_budget_;
        exhausted_ = false;
    }
    // One more position tried by a loop of the matchers; false once the budget is spent.
    static bool Tick() { return Spend(); }
    // The current (or last) attempt ran out of steps.
    static bool Exhausted() { return exhausted_; }
    // Steps the current (or last) attempt took; 0 without a budget.
    static int64_t Spent() { return budget_ < 0 ? 0 : attempt_budget_ - budget_; }
    // How often the nesting limit refused a step: a failure that depends on the depth it came
    // from, which the memo of failed tries must not keep.
    static uint32_t Refusals() { return refusals_; }

private:
    static bool Spend() {
        if (budget_ < 0) return true;
        if (budget_ == 0) {
            exhausted_ = true;
            return false;
        }
        --budget_;
        return true;
    }

    static inline thread_local int depth_ = 0;
    static inline thread_local int64_t budget_ = -1;
    static inline thread_local int64_t attempt_budget_ = kMatchStepBudget;
    static inline thread_local bool exhausted_ = false;
    static inline thread_local uint32_t refusals_ = 0;
    bool ok_;
};

// Is there a byte at p to look at? Fetches as needed; the byte at end itself may be examined.
inline bool More(MatchState& st, const char* p) {
    while (p >= st.available) {
        if (MatchFetch(st) <= 0) return p <= st.end;
    }
    return true;
}

// Is there input for the node at code to look at, at p? The end of an expression and a command
// that reads no text need no byte, only p not past end: a match that is over where the data
// ends must not wait for more of it (the outcome is the one More would give, without a fetch).
inline bool InputFor(MatchState& st, const uint8_t* code, const char* p) {
    if (p < st.available) return true;
    if (*code == kOpEnd || (*code == kOpCommand && !CommandReadsText(code))) return p <= st.end;
    return More(st, p);
}

// Is there a byte at p that may be consumed (below end)?
inline bool Consumable(MatchState& st, const char* p) {
    return More(st, p) && p < st.end;
}

inline uint8_t LowerByte(uint8_t b) {
    return static_cast<uint8_t>(b - 'A') < 26u ? static_cast<uint8_t>(b + 32) : b;
}

// Bytes 33-255, and tab, LF and CR.
inline bool IsLiteralOp(uint8_t op) {
    return op > 32 || ((0x2600ull >> op) & 1);
}

inline bool LiteralHit(uint8_t op, uint8_t b) {
    return op >= 33 ? LowerByte(b) == op : b == op;
}

// Skips white space below end (zero or more bytes).
inline const char* SkipSpace(MatchState& st, const char* p) {
    for (;;) {
        const char* lim = st.available < st.end ? st.available : st.end;
        while (p < lim && static_cast<uint8_t>(*p) <= 32)
            ++p;
        if (p < lim || !Consumable(st, p) || static_cast<uint8_t>(*p) > 32) return p;
    }
}

// Does byte b pass the class node at code?
inline bool ClassHit(const uint8_t* code, uint8_t b) {
    return (code[3 + (b >> 3)] >> (b & 7)) & 1;
}

// The class node's size, opcode to its end 0 included.
inline uint32_t ClassSize(const uint8_t* code) {
    return 3u + GetU16(code + 1) + 1u;
}

// Test drivers switch the first-byte shortcuts below off to check that they change nothing.
inline bool gMatchShortcuts = true;

// The literal node matches at p, and so does a literal right after it (p readable).
inline bool LiteralsPass(MatchState& st, const uint8_t* node, const char* p) {
    if (!LiteralHit(node[0], static_cast<uint8_t>(*p))) return false;
    if (!IsLiteralOp(node[1])) return true;
    return More(st, p + 1) && LiteralHit(node[1], static_cast<uint8_t>(p[1]));
}

// False only where the code at `node` cannot match at p because its first node (looking
// through space runs, alternatives and plain groups) fails at once, without any effect; so a
// try skipped on its word changes nothing but the time taken. p must be readable (More).
bool FirstPass(MatchState& st, const uint8_t* node, const char* p, int depth = 0);

// FirstPass with the commonest starts decided inline: a literal, or white space followed by
// a literal or by a group that its mask rules out.
inline bool QuickPass(MatchState& st, const uint8_t* node, const char* p) {
    if (!gMatchShortcuts) return true;
    uint8_t op = node[0];
    if (op > 32) return LiteralsPass(st, node, p);
    if (op != kOpSpaces) return FirstPass(st, node, p);
    if (static_cast<uint8_t>(*p) <= 32) p = SkipSpace(st, p);
    ++node;
    if (*node > 32) return LiteralsPass(st, node, p);
    if (*node == kOpGroup) {
        uint32_t mask = GetU32(node + 3);
        if (mask && !(mask & MaskBit(static_cast<uint8_t>(*p)))) return false;
    }
    return FirstPass(st, node, p);
}

// FirstPass for code that a loop tries at one position after another ("*", capture runs,
// "\w"), with the common literal case decided inline.
class RestFilter {
public:
    explicit RestFilter(const uint8_t* rest) : node_(rest) {
        if (!gMatchShortcuts)
            kind_ = kOff;
        else if (IsLiteralOp(rest[0]))
            kind_ = kLiteral;
        else if (rest[0] == kOpSpaces && IsLiteralOp(rest[1]))
            kind_ = kSpacesLiteral;
        else if (rest[0] == kOpSpace1)
            kind_ = kSpace;
        else if (rest[0] == kOpClass)
            kind_ = kClass;
    }
    bool Pass(MatchState& st, const char* q) const {
        auto b = static_cast<uint8_t>(*q);
        switch (kind_) {
        case kOff:
            return true;
        case kLiteral:
            return LiteralsPass(st, node_, q);
        case kSpacesLiteral:
            if (b > 32) return LiteralsPass(st, node_ + 1, q);
            return FirstPass(st, node_, q);
        case kSpace:
            return b <= 32;
        case kClass:
            return ClassHit(node_, b);
        default:
            return FirstPass(st, node_, q);
        }
    }

    // The first position from q, among the bytes already there, at which Pass may hold; the
    // positions jumped over are ones where it fails.
    const char* Skip(const MatchState& st, const char* q) const {
        const char* lim = st.available;
        if (q >= lim) return q;
        if (kind_ == kLiteral) return Find(q, lim, node_[0]);
        if (kind_ == kSpacesLiteral) {
            uint8_t lit = node_[1];
            while (q<lim&& static_cast<uint8_t>(*q)> 32 && !LiteralHit(lit, static_cast<uint8_t>(*q)))
                ++q;
        } else if (kind_ == kSpace) {
            while (q<lim&& static_cast<uint8_t>(*q)> 32)
                ++q;
        } else if (kind_ == kClass) {
            while (q < lim && !ClassHit(node_, static_cast<uint8_t>(*q)))
                ++q;
        }
        return q;
    }

private:
    enum Kind : uint8_t { kOther, kOff, kLiteral, kSpacesLiteral, kSpace, kClass };

    static const char* Find(const char* q, const char* lim, uint8_t lit) {
        if (lit >= 'a' && lit <= 'z') {
            while (q < lim && (static_cast<uint8_t>(*q) | 0x20) != lit)
                ++q;
            return q;
        }
        const void* at = std::memchr(q, lit, static_cast<size_t>(lim - q));
        return at ? static_cast<const char*>(at) : lim;
    }

    const uint8_t* node_;
    Kind kind_ = kOther;
};

// The "*" that the code at rest begins with, looking through space runs only; nullptr when
// there is none. A "*" whose rest is such a "*" and failed once has no try left that can
// match: the space runs map a later position to one no earlier, so the inner "*" is entered
// no earlier, and from there it tried every position before and failed at each. That holds
// only where the inner "*" may remember its failures (the code from it on has no effect).
inline const uint8_t* StarAfterSpaces(const uint8_t* rest) {
    while (*rest == kOpSpaces)
        ++rest;
    return *rest == kOpStar ? rest : nullptr;
}

// Reads everything up to end (or the end of the data); returns that position.
const char* TakeAll(MatchState& st);

inline uint16_t CaptureLen(const char* from, const char* to) {
    auto n = to > from ? to - from : 0;
    return static_cast<uint16_t>(n > kCaptureMaxLen ? kCaptureMaxLen : n);
}

} // namespace sievo
