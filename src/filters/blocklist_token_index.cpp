// The token index: building the two open-addressed tables and looking a text up.

#include "filters/blocklist_token_index.h"

#include <algorithm>
#include <cstring>

namespace sievo {

namespace {

// TokenKey's hash (FNV-1a).
constexpr uint32_t kTokenStart = 2166136261u;
constexpr uint32_t kTokenPrime = 16777619u;

uint32_t Mix(uint32_t k) {
    return TokenMix(k);
}

// A power of two, so that size - 1 works as a mask, and at least twice the keys, so that probing
// meets an empty slot. 8 keys give 16 slots, 9 give 32.
uint32_t TableSize(size_t keys) {
    uint32_t n = 16;
    while (n < keys * 2)
        n <<= 1;
    return n;
}

// Sorting brings the ids of one key together in ascending order, and each such run becomes one
// slot. A lone id sits in the slot itself, marked kSingleEntry; a longer run goes to ids, its
// length first. Filed as (7,3), (7,5), (9,2), key 7 gets entry 0 with ids 2, 3, 5, and key 9 gets
// 2 | kSingleEntry. Keys must not be 0, which marks an empty slot.
void FillTable(std::vector<TokenIndexBuilder::Filed>& filed, TokenTable& t) {
    std::sort(filed.begin(), filed.end(),
              [](const auto& a, const auto& b) { return a.key != b.key ? a.key < b.key : a.id < b.id; });
    size_t distinct = 0;
    for (size_t i = 0; i < filed.size(); ++i)
        if (i == 0 || filed[i].key != filed[i - 1].key) ++distinct;
    uint32_t size = TableSize(distinct);
    t.mask = size - 1;
    t.slots.assign(size, TokenSlot{});
    t.ids.clear();
    t.filed = static_cast<uint32_t>(filed.size());
    // About sixteen bits per key: one text key in a few thousand passes by mistake.
    uint32_t bit_count = 1024;
    // 100 distinct keys ask for 1600 bits and get 2048. The cap of 2^24 bits keeps the filter at 2
    // MB, so beyond 2^20 keys there are fewer than sixteen bits for each.
    while (bit_count < distinct * 16 && bit_count < (1u << 24))
        bit_count <<= 1;
    // For 2048 bits this is 32 - 11 = 21: a 32-bit value shifted right by it stays below 2048.
    t.bit_shift = 32 - static_cast<uint32_t>(__builtin_ctz(bit_count));
    t.bits.assign(bit_count / 64, 0);
    for (size_t i = 0; i < filed.size();) {
        uint32_t key = filed[i].key;
        uint32_t h = Mix(key);
        uint32_t slot = h & t.mask;
        while (t.slots[slot].key)
            slot = (slot + 1) & t.mask;
        uint32_t bit = TokenTable::BitOf(key, t.bit_shift);
        // Bit 130 is bit 2 of word 2.
        t.bits[bit >> 6] |= 1ull << (bit & 63);
        size_t j = i;
        while (j < filed.size() && filed[j].key == key)
            ++j;
        TokenSlot& s = t.slots[slot];
        s.key = key;
        if (j - i == 1) {
            s.entry = filed[i].id | kSingleEntry;
        } else {
            // The offset is taken before the length is pushed, so entry points at the length.
            s.entry = static_cast<uint32_t>(t.ids.size());
            t.ids.push_back(static_cast<uint32_t>(j - i));
            for (; i < j; ++i)
                t.ids.push_back(filed[i].id);
        }
        // Needed for the single id, where nothing else has moved i past the run.
        i = j;
    }
}

} // namespace

// Hashes the folded bytes, so spellings that fold alike share a key. ScanTokens computes the same
// hash inline; the two must stay in step, or filed entries are not found.
uint32_t TokenKey(const char* b, size_t n) {
    uint32_t h = kTokenStart;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ FoldByte(static_cast<uint8_t>(b[i]))) * kTokenPrime;
    // 0 means an empty slot in the tables, so a hash of 0 is moved to 1.
    return h ? h : 1;
}

// Hashes from the last byte to the first, so CollectSources can get the key of each parent domain
// in one backward walk.
uint32_t SiteKey(const char* b, size_t n) {
    uint32_t h = kSiteKeyStart;
    while (n > 0)
        h = SiteKeyStep(h, static_cast<uint8_t>(b[--n]));
    return h ? h : 1;
}

// Packs kGramLength folded bytes, the first one lowest: "1234" gives 0x34333231. The caller must
// have that many bytes at b.
uint32_t GramKey(const char* b) {
    uint32_t k = 0;
    for (int i = 0; i < kGramLength; ++i)
        k |= static_cast<uint32_t>(FoldByte(static_cast<uint8_t>(b[i]))) << (8 * i);
    return k ? k : 1;
}

// Sorts the ids and drops duplicates, which arise when a text holds a key more than once.
// Ascending order matters: TryIndexed runs the entries in this order and stops at the first match.
// Afterwards count alone tells where the ids are: all in spill above kInlineCandidates, otherwise
// all inline.
void Candidates::Finish() {
    if (count > kInlineCandidates) {
        // Until now spill holds just the ids that did not fit inline; the inline ones join it so
        // that one sort covers both.
        spill.insert(spill.begin(), inline_ids, inline_ids + kInlineCandidates);
        std::sort(spill.begin(), spill.end());
        spill.erase(std::unique(spill.begin(), spill.end()), spill.end());
        count = static_cast<int>(spill.size());
        if (count <= kInlineCandidates) {
            std::copy(spill.begin(), spill.end(), inline_ids);
            spill.clear();
        }
        return;
    }
    std::sort(inline_ids, inline_ids + count);
    count = static_cast<int>(std::unique(inline_ids, inline_ids + count) - inline_ids);
}

size_t TokenTable::Bytes() const {
    return slots.capacity() * sizeof(TokenSlot) + ids.capacity() * 4 + bits.capacity() * 8;
}

size_t BlockTokenIndex::Bytes() const {
    return tokens.Bytes() + grams.Bytes() + always.capacity() * 4;
}

// Open addressing with linear probing, kept at most half full so that a probe meets an empty slot.
// The first call makes 1024 slots; the 513th key doubles them. The key must not be 0.
void TokenCounter::Add(uint32_t key) {
    if ((used + 1) * 2 > keys.size()) {
        std::vector<uint32_t> ok = std::move(keys), oc = std::move(counts);
        size_t n = std::max<size_t>(1024, ok.size() * 2);
        keys.assign(n, 0);
        counts.assign(n, 0);
        used = 0;
        for (size_t i = 0; i < ok.size(); ++i) {
            if (!ok[i]) continue;
            // A slot depends on the table size, so each old key is placed anew, with its count.
            uint32_t s = Mix(ok[i]) & (n - 1);
            while (keys[s])
                s = (s + 1) & (n - 1);
            keys[s] = ok[i];
            counts[s] = oc[i];
            ++used;
        }
    }
    // Taken after the growth above, which changes the mask.
    uint32_t m = static_cast<uint32_t>(keys.size() - 1);
    uint32_t s = Mix(key) & m;
    while (keys[s] && keys[s] != key)
        s = (s + 1) & m;
    if (!keys[s]) {
        keys[s] = key;
        ++used;
    }
    ++counts[s];
}

uint32_t TokenCounter::Count(uint32_t key) const {
    // Without this, size() - 1 would wrap around and the probe would read an empty vector.
    if (keys.empty()) return 0;
    uint32_t m = static_cast<uint32_t>(keys.size() - 1);
    uint32_t s = Mix(key) & m;
    while (keys[s]) {
        if (keys[s] == key) return counts[s];
        s = (s + 1) & m;
    }
    return 0;
}

namespace {

// Words and pieces nearly every URL holds: an entry filed under one would be tried on nearly
// every lookup, so they count as if that many entries held them.
constexpr uint32_t kCommonPenalty = 1u << 20;
constexpr const char* kCommonWords[] = {"http", "https", "www", "com", "net", "org", "html", "htm", "php",
                                        "js",   "css",   "png", "jpg", "gif", "id",  "de",   "uk",  "co"};
constexpr const char* kCommonText[] = {"https://www.", ".com/", ".net/", ".org/", ".html", ".php?", ".js?"};

// Both lists are built on the first call and sorted for the binary search. The texts are cut into
// overlapping pieces, so ".com/" puts in ".com" and "com/".
bool IsCommon(uint32_t key, bool gram) {
    static const std::vector<uint32_t> tokens = [] {
        std::vector<uint32_t> v;
        for (const char* w : kCommonWords)
            v.push_back(TokenKey(w, std::strlen(w)));
        std::sort(v.begin(), v.end());
        return v;
    }();
    static const std::vector<uint32_t> grams = [] {
        std::vector<uint32_t> v;
        for (const char* t : kCommonText)
            for (size_t i = 0; i + kGramLength <= std::strlen(t); ++i)
                v.push_back(GramKey(t + i));
        std::sort(v.begin(), v.end());
        return v;
    }();
    const std::vector<uint32_t>& v = gram ? grams : tokens;
    return std::binary_search(v.begin(), v.end(), key);
}

} // namespace

// The penalty is added to the real count, so common keys still rank among themselves: one held by
// 300 entries weighs 1048576 + 300 = 1048876.
uint32_t KeyWeight(uint32_t key, const TokenCounter& counts, bool gram) {
    return counts.Count(key) + (IsCommon(key, gram) ? kCommonPenalty : 0);
}

// Files the entry in one place, under its lightest key, so few lookups bring it up. With tokens
// weighing 40 and 3 and a piece weighing 5, the token of 3 wins. The entry is then found only
// through that key, so the keys passed in must occur in every text it can match.
void FileUnderRarest(TokenIndexBuilder& b, uint32_t id, std::span<const uint32_t> tokens,
                     const TokenCounter& token_counts, std::span<const uint32_t> grams,
                     const TokenCounter& gram_counts) {
    uint32_t best_token = 0, token_n = UINT32_MAX;
    for (uint32_t t : tokens)
        if (uint32_t n = KeyWeight(t, token_counts, false); n < token_n) best_token = t, token_n = n;
    uint32_t best_gram = 0, gram_n = UINT32_MAX;
    for (uint32_t g : grams)
        if (uint32_t n = KeyWeight(g, gram_counts, true); n < gram_n) best_gram = g, gram_n = n;
    // A tie goes to the token. best_token is 0 when there are no tokens, which works because no
    // key is 0.
    if (best_token && token_n <= gram_n)
        b.tokens.push_back({best_token, id});
    else if (best_gram)
        b.grams.push_back({best_gram, id});
    else
        b.always.push_back(id);
}

// Uses the builder up: its filed lists are sorted in place, always is moved out, and it is left
// empty for another build.
BlockTokenIndex BuildTokenIndex(TokenIndexBuilder& b) {
    BlockTokenIndex index;
    index.entries = b.entries;
    FillTable(b.tokens, index.tokens);
    FillTable(b.grams, index.grams);
    FillTable(b.sources, index.sources);
    index.always = std::move(b.always);
    std::sort(index.always.begin(), index.always.end());
    b = TokenIndexBuilder{};
    return index;
}

namespace {

void CollectSources(const BlockTokenIndex& index, std::string_view source, Candidates& out) {
    if (index.sources.empty() || source.empty()) return;
    // The name and each parent domain: every suffix that starts a label.
    uint32_t h = kSiteKeyStart;
    for (size_t i = source.size(); i-- > 0;) {
        h = SiteKeyStep(h, static_cast<uint8_t>(source[i]));
        // For "ads.example.com" this looks up "com", "example.com" and the whole name. The 0 to 1
        // change applies to the looked-up key only; h runs on unchanged, as in SiteKey.
        if (i == 0 || source[i - 1] == '.') index.sources.Collect(h ? h : 1, out);
    }
}

// One flag for each byte value, worked out at compile time, so the scan does a table read per
// byte.
struct TokenBytes {
    bool is[256];
    constexpr TokenBytes() : is() {
        for (int c = 0; c < 256; ++c)
            is[c] = IsTokenByte(static_cast<uint8_t>(c));
    }
};
constexpr TokenBytes kTokenBytes;

// Calls fn with the key of each distinct token of [b, e) (repeats past the first
// kTokenScanDistinct may come twice; keys are TokenKey's). Each byte is read through
// byte(p), once and in order, which hands it back folded.
template <class ByteFn, class TokenFn>
void ScanTokens(const char* b, const char* e, ByteFn byte, TokenFn fn) {
    // Searched from the start for each token, so its fixed size also bounds that work.
    uint32_t seen[kTokenScanDistinct];
    int nseen = 0;
    for (const char* p = b; p < e;) {
        // Separators go through byte as well, because FindTextKeys relies on seeing each position.
        for (; p < e && !kTokenBytes.is[static_cast<uint8_t>(*p)]; ++p)
            byte(p); // a separator is no part of a key
        if (p == e) break;
        uint32_t key = kTokenStart;
        for (; p < e && kTokenBytes.is[static_cast<uint8_t>(*p)]; ++p)
            key = (key ^ byte(p)) * kTokenPrime;
        if (!key) key = 1;
        bool repeat = false;
        for (int i = 0; i < nseen && !repeat; ++i)
            repeat = seen[i] == key;
        if (repeat) continue;
        if (nseen < kTokenScanDistinct) seen[nseen++] = key;
        fn(key);
    }
}

uint8_t Folded(const char* p) {
    return FoldByte(static_cast<uint8_t>(*p));
}

// Calls fn with the piece (GramKey) at each position of [b, e).
template <class GramFn> void ScanGrams(const char* b, const char* e, GramFn fn) {
    if (e - b < kGramLength) return;
    uint32_t k = 0;
    // The first bytes are loaded one place too high; the shift in the loop below brings them down
    // as the last byte enters. For "12345" the keys are those of "1234" and "2345", the same as
    // GramKey gives.
    for (int i = 0; i < kGramLength - 1; ++i)
        k |= static_cast<uint32_t>(Folded(b + i)) << (8 * (i + 1));
    for (const char* p = b + kGramLength - 1; p < e; ++p) {
        k = (k >> 8) | (static_cast<uint32_t>(Folded(p)) << 24);
        fn(k ? k : 1);
    }
}

} // namespace

// Gets the folded text, tokens, pieces and pair bits in a single scan. lower needs room for e - b
// bytes. The spans in keys point into its own rooms, so they hold only until the next call with
// the same keys.
void FindTextKeys(const char* b, const char* e, char* lower, TextKeys& keys) {
    // Written in place: a token takes two bytes at least (one and its end), a piece one.
    size_t n = static_cast<size_t>(e - b);
    // "a.b.c" has 5 bytes and 3 tokens, just what 5 / 2 + 1 allows. The rooms grow but do not
    // shrink, so repeated calls seldom allocate.
    if (keys.token_room.size() < n / 2 + 1) keys.token_room.resize(n / 2 + 1);
    if (keys.gram_room.size() < n) keys.gram_room.resize(n);
    uint32_t* token = keys.token_room.data();
    uint32_t* gram = keys.gram_room.data();
    // One pass over the bytes, which are folded on the way: the piece ending at each byte is
    // written at its position, and the first kGramLength - 1 (not yet whole) are left out after.
    uint32_t piece = 0;
    uint64_t pairs = 0, after_first = 0;
    auto step = [&](const char* p) {
        uint8_t c = Folded(p);
        lower[p - b] = static_cast<char>(c);
        // The top byte of piece is still the previous byte, so this must come before piece is
        // shifted. after_first is 0 for the first byte, which has no predecessor and so sets no
        // pair.
        pairs |= PairBit(static_cast<uint8_t>(piece >> 24), c) & after_first;
        after_first = ~0ull;
        piece = (piece >> 8) | (static_cast<uint32_t>(c) << 24);
        gram[p - b] = piece ? piece : 1;
        return c;
    };
    ScanTokens(b, e, step, [&](uint32_t k) { *token++ = k; });
    keys.pairs = pairs;
    keys.tokens = std::span<const uint32_t>(keys.token_room.data(), token);
    // Fewer bytes than one piece would put the start of the span past its end. With 6 bytes the
    // pieces at positions 3, 4 and 5 remain.
    if (n < static_cast<size_t>(kGramLength))
        keys.grams = {};
    else
        keys.grams = std::span<const uint32_t>(gram + kGramLength - 1, gram + n);
}

// Takes keys already found by FindTextKeys, which depend on the text alone, so one scan can serve
// several indexes.
void LookupTextKeys(const BlockTokenIndex& index, const TextKeys& keys, Candidates& out,
                    std::string_view source) {
    CollectSources(index, source, out);
    index.tokens.CollectAll(keys.tokens, out);
    index.grams.CollectAll(keys.grams, out);
    for (uint32_t id : index.always)
        out.Add(id);
    out.Finish();
}

// Scans the text itself and looks up each key as it appears, without storing the keys. The second
// pass, for pieces, is left out when no entry is filed under one.
void LookupTokenIndex(const BlockTokenIndex& index, const char* b, const char* e, Candidates& out,
                      std::string_view source) {
    CollectSources(index, source, out);
    ScanTokens(b, e, Folded, [&](uint32_t k) { index.tokens.Collect(k, out); });
    if (!index.grams.empty()) ScanGrams(b, e, [&](uint32_t k) { index.grams.Collect(k, out); });
    for (uint32_t id : index.always)
        out.Add(id);
    // Has to come last: until then the ids are in the order found, with repeats.
    out.Finish();
}

} // namespace sievo
