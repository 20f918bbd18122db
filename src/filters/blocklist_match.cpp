// MatchBlockList: the $LST lookup. At most two hash lookups pick the candidates worth running;
// then the entries that are in no hash; an exclusion that also matches cancels the hit.

#include "filters/blocklist.h"
#include "filters/blocklist_abp.h"
#include "filters/blocklist_token_index.h"
#include "filters/list_hit.h"

#include "core/conn.h"
#include "log/log.h"
#include "match/matcher.h"
#include "match/matcher_input.h"

#include <algorithm>
#include <cstdio>

namespace sievo {

namespace {

// Runs one entry at p. The end of its match, or null.
const char* TryItem(BlockItem& it, MatchState& st, const char* p, MatchFrame* frame) {
    it.scans.fetch_add(1, std::memory_order_relaxed);
    st.position = p;
    st.frame = frame;
    const char* r = MatchRun(st, it.expr.get());
    st.frame = frame;
    return r;
}

// Tries the items of the index whose key hash is h, in sorted order, until one matches.
const char* TryHashed(const BlockHash& hash, uint32_t h, MatchState& st, const char* p, MatchFrame* frame,
                      BlockItem** hit) {
    auto end = hash.items.begin() + hash.count;
    auto it = std::lower_bound(hash.items.begin(), end, h,
                               [](const BlockHashItem& x, uint32_t v) { return x.hash < v; });
    for (; it != end && it->hash == h; ++it) {
        if (const char* r = TryItem(*it->item, st, p, frame)) {
            *hit = it->item;
            return r;
        }
    }
    return nullptr;
}

// The host name ends at the first byte below "-", or at "/", ":" or ">".
bool HostEnd(uint8_t c) {
    return c < '-' || c == '/' || c == ':' || c == '>';
}

// Tries the index's candidates for the text from p, then the entries appended after tail.
const char* TryIndexed(const BlockTokenIndex& index, const std::vector<BlockItem*>& ranked, BlockItem* tail,
                       BlockChain& chain, MatchState& st, const char* p, const char* q, MatchFrame* frame,
                       BlockItem** hit) {
    Candidates c;
    LookupTokenIndex(index, p, q, c);
    const uint32_t* ids = c.data();
    for (int i = 0; i < c.count; ++i) {
        BlockItem* it = ranked[ids[i]];
        if (const char* r = TryItem(*it, st, p, frame)) {
            *hit = it;
            return r;
        }
    }
    BlockItem* it =
        tail ? tail->next.load(std::memory_order_acquire) : chain.first.load(std::memory_order_acquire);
    for (; it; it = it->next.load(std::memory_order_acquire)) {
        if (const char* r = TryItem(*it, st, p, frame)) {
            *hit = it;
            return r;
        }
    }
    return nullptr;
}

// The lookup through the token index: the whole text an entry could match is tokenized once.
const char* MatchIndexed(BlockList& list, MatchState& st, const char* p, MatchFrame* frame, BlockItem** hit,
                         BlockItem** excluded) {
    const char* q = p;
    while (Consumable(st, q))
        ++q;
    const char* r = TryIndexed(*list.include_index, list.include_ranked, list.include_tail, list.unhashed, st,
                               p, q, frame, hit);
    if (!r) return nullptr;
    (*hit)->hits.fetch_add(1, std::memory_order_relaxed);
    BlockItem* ex = nullptr;
    if (TryIndexed(*list.exclude_index, list.exclude_ranked, list.exclude_tail, list.exclude, st, p, q, frame,
                   &ex)) {
        ex->hits.fetch_add(1, std::memory_order_relaxed);
        *excluded = ex;
        return nullptr;
    }
    return r;
}

// Keeps the hit for the killed page and traces it in the log.
void NoteHit(const BlockList& list, const MatchState& st, const BlockItem& hit) {
    NoteBlockListHit(list.name, hit.line);
    if (!LogWants(kLogHtmlFilters)) return;
    char line[kBlockLogLine + 1];
    std::snprintf(line, sizeof line, "VBlockList %d: in %s, line %d", st.input ? st.input->ConnId : 0,
                  list.name.c_str(), hit.line);
    LogPost(line);
}

} // namespace

const char* MatchBlockList(int index, MatchState& st) {
    BlockList* list = BlockListAt(index);
    if (!list || !list->Has(kBlLoaded)) return nullptr;
    if (list->abp) {
        st.available = st.read_pos < st.end ? st.read_pos : st.end;
        return MatchAbpBlockList(*list, st);
    }
    BlockItem* hit = nullptr;
    BlockItem* excluded = nullptr;
    return MatchBlockItems(*list, st, &hit, &excluded);
}

const char* MatchBlockItems(BlockList& l, MatchState& st, BlockItem** hit_out, BlockItem** excluded) {
    BlockList* list = &l;
    const char* p = st.position;
    MatchFrame* frame = st.frame;
    // As MatchRun sets it: what is already in the buffer.
    st.available = st.read_pos < st.end ? st.read_pos : st.end;
    BlockItem* hit = nullptr;
    const char* r = nullptr;

    *hit_out = *excluded = nullptr;
    if (list->include_index) {
        r = MatchIndexed(*list, st, p, frame, &hit, excluded);
        st.position = p;
        *hit_out = hit;
        if (!r) return nullptr;
        NoteHit(*list, st, *hit);
        return r;
    }

    if (const BlockHash* hash = list->url_hash.get()) {
        const char* q = p;
        while (Consumable(st, q) && !HostEnd(static_cast<uint8_t>(*q)))
            ++q;
        int k = hash->shortest;
        // A host shorter than the key has no hash hit.
        if (q - p >= k) {
            uint32_t h = 0;
            for (const char* c = q - 1; c >= q - k; --c)
                h = BlockHashStep(h, static_cast<uint8_t>(*c));
            r = TryHashed(*hash, h, st, p, frame, &hit);
        }
    }
    if (!r) {
        if (const BlockHash* hash = list->prefix_hash.get()) {
            int k = hash->shortest;
            if (Consumable(st, p + k - 1)) {
                uint32_t h = 0;
                for (int i = 0; i < k; ++i)
                    h = BlockHashStep(h, static_cast<uint8_t>(p[i]));
                r = TryHashed(*hash, h, st, p, frame, &hit);
            }
        }
    }
    if (!r) {
        for (BlockItem* it = list->unhashed.first.load(std::memory_order_acquire); it;
             it = it->next.load(std::memory_order_acquire)) {
            if ((r = TryItem(*it, st, p, frame))) {
                hit = it;
                break;
            }
        }
    }
    st.position = p;
    if (!r) return nullptr;
    hit->hits.fetch_add(1, std::memory_order_relaxed);
    *hit_out = hit;

    for (BlockItem* ex = list->exclude.first.load(std::memory_order_acquire); ex;
         ex = ex->next.load(std::memory_order_acquire)) {
        if (TryItem(*ex, st, p, frame)) {
            ex->hits.fetch_add(1, std::memory_order_relaxed);
            *excluded = ex;
            st.position = p;
            return nullptr;
        }
    }
    st.position = p;
    NoteHit(*list, st, *hit);
    return r;
}

} // namespace sievo
