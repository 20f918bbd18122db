#pragma once
// The token index of a list: every entry is filed under one rare token it must contain (a run
// of letters, digits and "%" bounded on both sides), or under a four-byte piece of a literal
// when it has no such token, or on the short list of entries tried every time. A lookup
// tokenizes the text once and visits only the entries of its own tokens and pieces. Entries
// are numbered by the caller in the order they are to be tried; a lookup hands back their
// numbers in that order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace sievo {

inline constexpr int kGramLength = 4;         // bytes of a literal piece
inline constexpr int kInlineCandidates = 128; // candidates held without the heap
inline constexpr int kTokenScanDistinct = 64; // distinct tokens of one text remembered

// Token bytes: letters (either case), digits, "%" and every byte from 0x80 up.
constexpr bool IsTokenByte(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' ||
           c >= 0x80;
}
constexpr uint8_t FoldByte(uint8_t c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c;
}
// The key of a token: its bytes folded to small letters, never 0.
uint32_t TokenKey(const char* b, size_t n);
// Spreads a key's bits for the tables.
inline uint32_t TokenMix(uint32_t k) {
    k ^= k >> 16;
    k *= 0x7feb352dU;
    k ^= k >> 15;
    k *= 0x846ca68bU;
    k ^= k >> 16;
    return k;
}
// The key of a site name: its bytes folded, read from the last to the first, so that one pass
// from the end gives the keys of the name and of all its parent domains. Never 0.
constexpr uint32_t kSiteKeyStart = 2166136261u;
inline uint32_t SiteKeyStep(uint32_t h, uint8_t c) {
    return (h ^ FoldByte(c)) * 16777619u;
}
uint32_t SiteKey(const char* b, size_t n);
// The key of a piece: its kGramLength bytes, folded.
uint32_t GramKey(const char* b);

// Candidate numbers of one lookup, sorted and without repeats.
struct Candidates {
    uint32_t inline_ids[kInlineCandidates];
    std::vector<uint32_t> spill;
    int count = 0;

    void Add(uint32_t id) {
        if (count < kInlineCandidates)
            inline_ids[count] = id;
        else
            spill.push_back(id);
        ++count;
    }
    uint32_t* data() { return count <= kInlineCandidates ? inline_ids : spill.data(); }
    // Sorts and drops repeats (moving the inline ones into the spill once it overflowed).
    void Finish();
};

// One key's entries, in eight bytes so that a probe reads fewer cache lines: with
// kSingleEntry set, entry is the one id; else ids[entry] is the count and the ids follow it.
inline constexpr uint32_t kSingleEntry = 0x80000000u;
struct TokenSlot {
    uint32_t key = 0; // 0: empty
    uint32_t entry = 0;
};

struct TokenTable {
    std::vector<TokenSlot> slots; // open addressing
    std::vector<uint32_t> ids;    // grouped by key, each group its count then its ids, sorted
    std::vector<uint64_t> bits;   // one bit per key hash: most keys of a text are a quick no
    uint32_t mask = 0;
    uint32_t bit_shift = 0;
    uint32_t filed = 0; // entries filed under some key

    // The bit of a key: one multiplication, as most keys of a text stop there.
    static uint32_t BitOf(uint32_t key, uint32_t shift) { return (key * 0x9E3779B1u) >> shift; }
    // Appends the ids filed under key.
    void Collect(uint32_t key, Candidates& out) const {
        if (!filed) return;
        uint32_t bit = BitOf(key, bit_shift);
        if (!(bits[bit >> 6] & (1ull << (bit & 63)))) return;
        CollectPassed(key, out);
    }
    // Collect for each key. The bit tests run without a branch and the slots of the keys that
    // pass are fetched together: the tables are bigger than the caches, and most of a lookup's
    // time goes in waiting for them.
    void CollectAll(std::span<const uint32_t> keys, Candidates& out) const {
        if (!filed) return;
        const uint64_t* b = bits.data();
        const uint32_t shift = bit_shift;
        constexpr size_t kBatch = 64;
        uint32_t passed[kBatch];
        for (size_t at = 0; at < keys.size(); at += kBatch) {
            size_t n = std::min(kBatch, keys.size() - at), np = 0;
            for (size_t i = 0; i < n; ++i) {
                uint32_t key = keys[at + i];
                uint32_t bit = BitOf(key, shift);
                passed[np] = key;
                np += (b[bit >> 6] >> (bit & 63)) & 1;
            }
            for (size_t i = 0; i < np; ++i)
                __builtin_prefetch(&slots[TokenMix(passed[i]) & mask]);
            for (size_t i = 0; i < np; ++i)
                CollectPassed(passed[i], out);
        }
    }
    // Collect for a key whose bit is set.
    void CollectPassed(uint32_t key, Candidates& out) const {
        uint32_t h = TokenMix(key);
        for (uint32_t slot = h & mask;; slot = (slot + 1) & mask) {
            const TokenSlot& s = slots[slot];
            if (s.key == 0) return;
            if (s.key != key) continue;
            if (s.entry & kSingleEntry) {
                out.Add(s.entry & ~kSingleEntry);
                return;
            }
            const uint32_t* group = ids.data() + s.entry;
            for (uint32_t i = 1; i <= group[0]; ++i)
                out.Add(group[i]);
            return;
        }
    }
    bool empty() const { return filed == 0; }
    size_t Bytes() const;
};

struct BlockTokenIndex {
    TokenTable tokens;
    TokenTable grams;
    TokenTable sources;           // entries with no token or piece that apply only on some sites: by site
    std::vector<uint32_t> always; // tried on every lookup, sorted
    uint32_t entries = 0;

    size_t Bytes() const;
};

// Gathers what the index is built from.
struct TokenIndexBuilder {
    struct Filed {
        uint32_t key;
        uint32_t id;
    };
    std::vector<Filed> tokens;
    std::vector<Filed> grams;
    std::vector<Filed> sources; // keyed by SiteKey of a domain name
    std::vector<uint32_t> always;
    uint32_t entries = 0;
};

// How many entries of a list hold each token or piece.
struct TokenCounter {
    std::vector<uint32_t> keys; // open addressing
    std::vector<uint32_t> counts;
    uint32_t used = 0;

    void Add(uint32_t key);
    uint32_t Count(uint32_t key) const;
};

// How many entries hold the key, with words nearly every URL holds counted as very many.
uint32_t KeyWeight(uint32_t key, const TokenCounter& counts, bool gram);
// A token held by at most this many entries is good enough: no pieces are looked for then.
inline constexpr uint32_t kTokenGoodEnough = 16;

// Files entry id under the rarest of its tokens and pieces (a token wins a tie), or as always
// tried when it has neither.
void FileUnderRarest(TokenIndexBuilder& b, uint32_t id, std::span<const uint32_t> tokens,
                     const TokenCounter& token_counts, std::span<const uint32_t> grams,
                     const TokenCounter& gram_counts);

BlockTokenIndex BuildTokenIndex(TokenIndexBuilder& b);

// The bit of a pair of adjacent bytes (folded to small letters), one of 64.
inline uint64_t PairBit(uint8_t a, uint8_t b) {
    return 1ull << ((static_cast<uint32_t>(a) << 8 | b) * 0x9E3779B1u >> 26);
}

// The keys of a text, found once for lookups in several indexes: its distinct tokens, the
// piece at every position, and the bits of its byte pairs.
struct TextKeys {
    std::span<const uint32_t> tokens;
    std::span<const uint32_t> grams;
    uint64_t pairs = 0;
    // Kept from one text to the next: never shrunk, so never filled again.
    std::vector<uint32_t> token_room;
    std::vector<uint32_t> gram_room;
};
// Also writes the text in small letters to lower (as long as the text).
void FindTextKeys(const char* b, const char* e, char* lower, TextKeys& keys);
// Every candidate for those keys (as LookupTokenIndex).
void LookupTextKeys(const BlockTokenIndex& index, const TextKeys& keys, Candidates& out,
                    std::string_view source = {});

// Every candidate for text [b, e): the ids filed under each of its tokens and pieces, under the
// source host and each of its parent domains, and the ids always tried; sorted and without
// repeats.
void LookupTokenIndex(const BlockTokenIndex& index, const char* b, const char* e, Candidates& out,
                      std::string_view source = {});

} // namespace sievo
