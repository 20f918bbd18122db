// The token index: building the two open-addressed tables and looking a text up.

#include "filters/blocklist_token_index.h"

#include <algorithm>
#include <cstring>

namespace sievo {

namespace {

uint32_t Mix(uint32_t k) {
    k ^= k >> 16;
    k *= 0x7feb352dU;
    k ^= k >> 15;
    k *= 0x846ca68bU;
    k ^= k >> 16;
    return k;
}

uint32_t TableSize(size_t keys) {
    uint32_t n = 16;
    while (n < keys * 2)
        n <<= 1;
    return n;
}

void FillTable(std::vector<TokenIndexBuilder::Filed>& filed, TokenTable& t) {
    std::sort(filed.begin(), filed.end(),
              [](const auto& a, const auto& b) { return a.key != b.key ? a.key < b.key : a.id < b.id; });
    size_t distinct = 0;
    for (size_t i = 0; i < filed.size(); ++i)
        if (i == 0 || filed[i].key != filed[i - 1].key) ++distinct;
    uint32_t size = TableSize(distinct);
    t.mask = size - 1;
    t.keys.assign(size, 0);
    t.first.assign(size * 2, 0); // the group of slot s: ids[first[s]] up to ids[first[size + s]]
    t.ids.clear();
    t.ids.reserve(filed.size());
    for (size_t i = 0; i < filed.size();) {
        uint32_t key = filed[i].key;
        uint32_t slot = Mix(key) & t.mask;
        while (t.keys[slot])
            slot = (slot + 1) & t.mask;
        t.keys[slot] = key;
        uint32_t begin = static_cast<uint32_t>(t.ids.size());
        t.first[slot] = begin;
        for (; i < filed.size() && filed[i].key == key; ++i)
            if (t.ids.size() == begin || t.ids.back() != filed[i].id) t.ids.push_back(filed[i].id);
        t.first[size + slot] = static_cast<uint32_t>(t.ids.size());
    }
}

} // namespace

uint32_t TokenKey(const char* b, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ FoldByte(static_cast<uint8_t>(b[i]))) * 16777619u;
    return h ? h : 1;
}

uint32_t GramKey(const char* b) {
    uint32_t k = 0;
    for (int i = 0; i < kGramLength; ++i)
        k |= static_cast<uint32_t>(FoldByte(static_cast<uint8_t>(b[i]))) << (8 * i);
    return k ? k : 1;
}

void Candidates::Finish() {
    if (count > kInlineCandidates) {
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

void TokenTable::Collect(uint32_t key, Candidates& out) const {
    if (ids.empty()) return;
    uint32_t slot = Mix(key) & mask;
    for (;;) {
        uint32_t k = keys[slot];
        if (k == 0) return;
        if (k == key) {
            uint32_t b = first[slot], e = first[mask + 1 + slot];
            for (uint32_t i = b; i < e; ++i)
                out.Add(ids[i]);
            return;
        }
        slot = (slot + 1) & mask;
    }
}

size_t TokenTable::Bytes() const {
    return (keys.capacity() + first.capacity() + ids.capacity()) * sizeof(uint32_t);
}

size_t BlockTokenIndex::Bytes() const {
    return tokens.Bytes() + grams.Bytes() + gram_bits.capacity() * 8 + always.capacity() * 4;
}

void TokenCounter::Add(uint32_t key) {
    if ((used + 1) * 2 > keys.size()) {
        std::vector<uint32_t> ok = std::move(keys), oc = std::move(counts);
        size_t n = std::max<size_t>(1024, ok.size() * 2);
        keys.assign(n, 0);
        counts.assign(n, 0);
        used = 0;
        for (size_t i = 0; i < ok.size(); ++i) {
            if (!ok[i]) continue;
            uint32_t s = Mix(ok[i]) & (n - 1);
            while (keys[s])
                s = (s + 1) & (n - 1);
            keys[s] = ok[i];
            counts[s] = oc[i];
            ++used;
        }
    }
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
    if (keys.empty()) return 0;
    uint32_t m = static_cast<uint32_t>(keys.size() - 1);
    uint32_t s = Mix(key) & m;
    while (keys[s]) {
        if (keys[s] == key) return counts[s];
        s = (s + 1) & m;
    }
    return 0;
}

void FileUnderRarest(TokenIndexBuilder& b, uint32_t id, const std::vector<uint32_t>& tokens,
                     const TokenCounter& token_counts, const std::vector<uint32_t>& grams,
                     const TokenCounter& gram_counts) {
    uint32_t best_token = 0, token_n = UINT32_MAX;
    for (uint32_t t : tokens)
        if (uint32_t n = token_counts.Count(t); n < token_n) best_token = t, token_n = n;
    uint32_t best_gram = 0, gram_n = UINT32_MAX;
    for (uint32_t g : grams)
        if (uint32_t n = gram_counts.Count(g); n < gram_n) best_gram = g, gram_n = n;
    if (best_token && token_n <= gram_n)
        b.tokens.push_back({best_token, id});
    else if (best_gram)
        b.grams.push_back({best_gram, id});
    else
        b.always.push_back(id);
}

BlockTokenIndex BuildTokenIndex(TokenIndexBuilder& b) {
    BlockTokenIndex index;
    index.entries = b.entries;
    FillTable(b.tokens, index.tokens);
    FillTable(b.grams, index.grams);
    if (!b.grams.empty()) {
        index.gram_bits.assign(1024, 0); // 65536 bits
        for (const auto& g : b.grams) {
            uint32_t bit = Mix(g.key) >> 16;
            index.gram_bits[bit >> 6] |= 1ull << (bit & 63);
        }
    }
    index.always = std::move(b.always);
    std::sort(index.always.begin(), index.always.end());
    b = TokenIndexBuilder{};
    return index;
}

void LookupTokenIndex(const BlockTokenIndex& index, const char* b, const char* e, Candidates& out) {
    uint32_t seen[kTokenScanDistinct];
    int nseen = 0;
    if (!index.tokens.empty()) {
        const char* p = b;
        while (p < e) {
            while (p < e && !IsTokenByte(static_cast<uint8_t>(*p)))
                ++p;
            const char* s = p;
            while (p < e && IsTokenByte(static_cast<uint8_t>(*p)))
                ++p;
            if (p == s) break;
            uint32_t key = TokenKey(s, static_cast<size_t>(p - s));
            bool repeat = false;
            for (int i = 0; i < nseen && !repeat; ++i)
                repeat = seen[i] == key;
            if (repeat) continue;
            if (nseen < kTokenScanDistinct) seen[nseen++] = key;
            index.tokens.Collect(key, out);
        }
    }
    if (!index.grams.empty() && e - b >= kGramLength) {
        uint32_t k = 0;
        for (int i = 0; i < kGramLength - 1; ++i)
            k |= static_cast<uint32_t>(FoldByte(static_cast<uint8_t>(b[i]))) << (8 * (i + 1));
        for (const char* p = b + kGramLength - 1; p < e; ++p) {
            k = (k >> 8) | (static_cast<uint32_t>(FoldByte(static_cast<uint8_t>(*p))) << 24);
            uint32_t key = k ? k : 1;
            uint32_t bit = Mix(key) >> 16;
            if (index.gram_bits[bit >> 6] & (1ull << (bit & 63))) index.grams.Collect(key, out);
        }
    }
    for (uint32_t id : index.always)
        out.Add(id);
    out.Finish();
}

} // namespace sievo
