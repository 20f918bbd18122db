#pragma once
// Input access and the element rules both matchers share.

#include "match/match_expr.h"
#include "match/match_state.h"
#include "match/matcher.h"

#include <cstdint>

namespace sievo {

// Nested matcher steps a thread may stack up (the expression's nesting, $NEST and $LST runs);
// deeper is no match rather than a blown stack.
inline constexpr int kMaxMatchNesting = 2500;

class MatchNesting {
public:
    MatchNesting() : ok_(++depth_ <= kMaxMatchNesting && Spend()) {}
    ~MatchNesting() { --depth_; }
    MatchNesting(const MatchNesting&) = delete;
    MatchNesting& operator=(const MatchNesting&) = delete;
    bool ok() const { return ok_; }

    // Test drivers bound the work of one run: after n more steps on this thread every step
    // fails. -1 (the default) means no bound.
    static void SetBudget(int64_t n) { budget_ = n; }

private:
    static bool Spend() {
        if (budget_ < 0) return true;
        if (budget_ == 0) return false;
        --budget_;
        return true;
    }

    static thread_local int depth_;
    static thread_local int64_t budget_;
    bool ok_;
};

// Is there a byte at p to look at? Fetches as needed; the byte at end itself may be examined.
inline bool More(MatchState& st, const char* p) {
    while (p >= st.available) {
        if (MatchFetch(st) <= 0) return p <= st.end;
    }
    return true;
}

// Is there a byte at p that may be consumed (below end)?
inline bool Consumable(MatchState& st, const char* p) { return More(st, p) && p < st.end; }

inline uint8_t LowerByte(uint8_t b) { return static_cast<uint8_t>(b - 'A') < 26u ? static_cast<uint8_t>(b + 32) : b; }

inline bool IsLiteralOp(uint8_t op) { return op >= 33 || op == '\t' || op == '\n' || op == '\r'; }

inline bool LiteralHit(uint8_t op, uint8_t b) { return op >= 33 ? LowerByte(b) == op : b == op; }

// Skips white space below end (zero or more bytes).
inline const char* SkipSpace(MatchState& st, const char* p) {
    while (Consumable(st, p) && static_cast<uint8_t>(*p) <= 32) ++p;
    return p;
}

// Does byte b pass the class node at code?
bool ClassHit(const uint8_t* code, uint8_t b);

// The class node's size, opcode to its end 0 included.
inline uint32_t ClassSize(const uint8_t* code) { return 3u + GetU16(code + 1) + 1u; }

// Reads everything up to end (or the end of the data); returns that position.
const char* TakeAll(MatchState& st);

inline uint16_t CaptureLen(const char* from, const char* to) {
    auto n = to > from ? to - from : 0;
    return static_cast<uint16_t>(n > kCaptureMaxLen ? kCaptureMaxLen : n);
}

}  // namespace sievo
