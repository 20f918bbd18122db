// The two hash indexes of a blocklist: the URL hash keyed by the last characters of an
// entry's host literal, the prefix hash keyed by the first characters of its leading literal.

#include "filters/blocklist.h"

#include "log/log.h"

#include <algorithm>
#include <cstdio>

namespace sievo {

uint32_t BlockHashStep(uint32_t h, uint8_t c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
    return ((h << 7) | (h >> 25)) ^ c;
}

namespace {

int KeyLength(const BlockItem& it, int kind) {
    return kind == kHashUrl ? it.host_len : it.prefix_len;
}

// The item's key: the last key_len bytes of its host literal hashed last to first, or the
// first key_len bytes of its leading literal.
uint32_t ItemHash(const BlockItem& it, int kind, int key_len) {
    const uint8_t* lit = nullptr;
    uint32_t h = 0;
    if (kind == kHashUrl) {
        int n = HostLiteral(it.expr->code, &lit);
        for (int i = n - 1; i >= n - key_len; --i)
            h = BlockHashStep(h, lit[i]);
    } else {
        LeadingLiteral(it.expr->code, &lit);
        for (int i = 0; i < key_len; ++i)
            h = BlockHashStep(h, lit[i]);
    }
    return h;
}

// Key length for the list: about the shortest tenth of the entries (at most 50) stays below
// it, and from base + 9 on the first populated length is taken so that keys stay short.
int ChooseKeyLength(const int (&hist)[kHashLengthBuckets], int counted, int base) {
    int threshold = std::clamp(counted / 10, 1, kMaxUnhashedShare);
    int sum = 0;
    for (int d = 0; d < kHashLengthBuckets; ++d) {
        if (d == kHashCapBucket) threshold = sum + 1;
        sum += hist[d];
        if (sum >= threshold) return base + d;
    }
    return base + kHashLengthBuckets;
}

} // namespace

void BuildBlockHash(BlockList& list, int kind) {
    if (list.Has(kBlNoHash | kBlLogFile)) return;
    if (list.Has(kind == kHashUrl ? kBlNoUrlHash : kBlNoPreHash)) return;
    const int base = kind == kHashUrl ? kUrlHashBase : kPrefixHashBase;

    int hist[kHashLengthBuckets] = {};
    int counted = 0;
    for (BlockItem* it = list.unhashed.first.load(); it; it = it->next.load()) {
        int len = KeyLength(*it, kind);
        if (len < base) continue;
        ++counted;
        ++hist[std::min(len - base, kHashLengthBuckets - 1)];
    }
    if (counted == 0) return;
    const int key_len = ChooseKeyLength(hist, counted, base);

    int candidates = 0;
    for (BlockItem* it = list.unhashed.first.load(); it; it = it->next.load())
        if (KeyLength(*it, kind) >= key_len) ++candidates;
    if (candidates < kMinHashItems) return;

    auto hash = std::make_unique<BlockHash>();
    hash->kind = kind;
    hash->shortest = hash->longest = static_cast<uint16_t>(key_len);
    hash->capacity = candidates;
    hash->items.reserve(static_cast<size_t>(candidates) + 1);

    // Lists are loaded while no lookup runs, so the chains can be relinked freely.
    BlockItem* keep_first = nullptr;
    BlockItem* keep_last = nullptr;
    for (BlockItem* it = list.unhashed.first.load(); it;) {
        BlockItem* next = it->next.load();
        it->next.store(nullptr);
        BlockChain* to = nullptr;
        if (KeyLength(*it, kind) >= key_len) {
            hash->items.push_back({static_cast<uint16_t>(key_len), ItemHash(*it, kind, key_len), it});
            to = &list.hashed;
            if (to->last)
                to->last->next.store(it);
            else
                to->first.store(it);
            to->last = it;
        } else {
            if (keep_last)
                keep_last->next.store(it);
            else
                keep_first = it;
            keep_last = it;
        }
        it = next;
    }
    list.unhashed.first.store(keep_first);
    list.unhashed.last = keep_last;

    std::stable_sort(hash->items.begin(), hash->items.end(),
                     [kind](const BlockHashItem& a, const BlockHashItem& b) {
                         if (a.key_len != b.key_len) return a.key_len < b.key_len;
                         if (a.hash != b.hash) return a.hash < b.hash;
                         return KeyLength(*a.item, kind) > KeyLength(*b.item, kind);
                     });
    hash->count = candidates;
    hash->counts.assign(1, candidates);
    hash->items.push_back({0, 0, nullptr});
    hash->kind |= kHashSorted;

    if (LogWants(kLogHtmlFilters)) {
        char line[kBlockLogLine + 1];
        std::snprintf(line, sizeof line, "wHash: %s (%c) %d:%d", list.name.c_str(),
                      kind == kHashUrl ? 'U' : 'P', candidates, key_len);
        LogPost(line);
    }
    (kind == kHashUrl ? list.url_hash : list.prefix_hash) = std::move(hash);
}

} // namespace sievo
