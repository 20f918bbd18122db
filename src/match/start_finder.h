#pragma once
// Finds the next place in a page where some filter of a chain may begin. Each filter names the
// bytes it may have at the place and at the two after it; blocks of 16 places are ruled out at
// a time through nibble tables (where the processor has the byte shuffle they need), with the
// filters spread over eight buckets.

#include "match/scan_hint.h"

#include <array>
#include <cstdint>
#include <vector>

namespace sievo {

class StartFinder {
public:
    static constexpr int kLook = 3; // bytes looked at from each place

    // A filter that may begin only where the byte at place + k is in at[k]. Adding one whose
    // sets all hold every byte switches the finder off.
    void Add(const ByteSet at[kLook]);
    // Whether Find rules out anything.
    bool On() const { return filters_ > 0 && !off_; }
    // The first place p in [b, e) where a filter added may begin, taking a byte at or past
    // data_end as unknown; e when none, b when b >= e. Bytes are readable up to data_end (and
    // data_end itself).
    const char* Find(const char* b, const char* e, const char* data_end) const;
    // Whether a filter added may begin at p (On() only).
    bool MayBegin(const char* p, const char* data_end) const;

private:
    const char* FindBlocks(const char* b, const char* e) const;

    struct Tables {
        alignas(16) uint8_t lo[16] = {};
        alignas(16) uint8_t hi[16] = {};
    };
    // A byte at place + k may do for bucket j when lo[its low nibble] and hi[its high nibble]
    // both have bit j: the products of the nibbles of the bytes the bucket's filters take, so
    // a superset of them.
    Tables tables_[kLook];
    // The filters' own sets, for the places the blocks let through and those they do not cover.
    std::vector<std::array<ByteSet, kLook>> exact_;
    int filters_ = 0;
    bool off_ = false;
};

} // namespace sievo
