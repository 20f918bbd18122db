#pragma once
// What the web page scan may know about a filter before it runs it: the exact bytes a match
// can begin with, and a run of literal bytes every match holds. Chosen when the filter is
// built, so that the scan can pass over text where no try could succeed.

#include "match/match_expr.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace sievo {

// A set of byte values, one bit each.
struct ByteSet {
    uint64_t bits[4] = {};

    bool Has(uint8_t b) const { return (bits[b >> 6] >> (b & 63)) & 1; }
    void Add(uint8_t b) { bits[b >> 6] |= uint64_t{1} << (b & 63); }
    void AddAll() {
        for (uint64_t& w : bits)
            w = ~uint64_t{0};
    }
    void Add(const ByteSet& o) {
        for (int i = 0; i < 4; ++i)
            bits[i] |= o.bits[i];
    }
    bool All() const { return (bits[0] & bits[1] & bits[2] & bits[3]) == ~uint64_t{0}; }
    int Count() const {
        return __builtin_popcountll(bits[0]) + __builtin_popcountll(bits[1]) + __builtin_popcountll(bits[2]) +
               __builtin_popcountll(bits[3]);
    }
};

// Shorter runs of literal bytes are not worth a search.
inline constexpr size_t kMinHintLiteral = 3;

struct ScanHint {
    ByteSet first;       // a match may begin with these bytes (all of them when unknown)
    std::string prefix;  // the literal bytes (as the code holds them) every match begins with
    std::string literal; // bytes (as the code holds them) that every match contains; may be empty
    // A try that cannot match has no effect a skipped one would lack: nothing in the code
    // (its commands included) acts or writes, so a try that would fail may be left out.
    bool skippable = false;
};

// The hint for a filter: its first bytes from bounds when it has one (which runs first), else
// from match; its literal from match.
ScanHint BuildScanHint(const MatchExpr* match, const MatchExpr* bounds);

// Whether the bytes at p are the literal's, compared as the matcher compares literal nodes.
inline bool HintLiteralAt(const char* p, const std::string& lit) {
    for (size_t i = 0; i < lit.size(); ++i) {
        const auto op = static_cast<uint8_t>(lit[i]);
        const auto b = static_cast<uint8_t>(p[i]);
        const auto lower = static_cast<uint8_t>(b - 'A') < 26u ? static_cast<uint8_t>(b + 32) : b;
        if (op >= 33 ? lower != op : b != op) return false;
    }
    return true;
}

// The first place in [b, e) where the literal stands, compared as the matcher compares a
// literal node with the text; nullptr when it does not. lit is not empty.
const char* FindHintLiteral(const char* b, const char* e, const std::string& lit);

// Finds the next byte of a set: with memchr when the set has one byte, comparing 16 bytes at a
// time with each of them when it has a few.
class ByteFinder {
public:
    static constexpr int kFewBytes = 3;

    explicit ByteFinder(const ByteSet& set);
    // The first place in [b, e) whose byte is in the set, e when none is; b when b >= e.
    const char* Find(const char* b, const char* e) const {
        if (b >= e) return b;
        if (count_ == 1) {
            const void* at = std::memchr(b, few_[0], static_cast<size_t>(e - b));
            return at ? static_cast<const char*>(at) : e;
        }
        if (count_ <= kFewBytes) b = FindFew(b, e);
        while (b < e && !set_.Has(static_cast<uint8_t>(*b)))
            ++b;
        return b;
    }
    bool Has(uint8_t b) const { return set_.Has(b); }
    // Few enough bytes for Find to be quicker than a test of each position.
    bool Few() const { return count_ <= kFewBytes; }

private:
    // Skips whole blocks of 16 bytes that hold none of the few bytes.
    const char* FindFew(const char* b, const char* e) const;

    ByteSet set_;
    int count_ = 0;
    uint8_t few_[kFewBytes] = {};
};

} // namespace sievo
