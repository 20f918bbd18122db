#include "match/start_finder.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SIEVO_START_BLOCKS 1
#endif

namespace sievo {

void StartFinder::Add(const ByteSet at[kLook]) {
    bool all = true;
    for (int k = 0; k < kLook; ++k)
        all = all && at[k].All();
    if (all) off_ = true;
    const auto bit = static_cast<uint8_t>(1u << (filters_ % 8));
    for (int k = 0; k < kLook; ++k) {
        // Each word of the set covers four high nibbles; its bits, one after the other.
        for (int w = 0; w < 4; ++w) {
            for (uint64_t bits = at[k].bits[w]; bits; bits &= bits - 1) {
                const int v = w * 64 + __builtin_ctzll(bits);
                tables_[k].lo[v & 15] |= bit;
                tables_[k].hi[v >> 4] |= bit;
            }
        }
    }
    exact_.push_back({at[0], at[1], at[2]});
    ++filters_;
}

bool StartFinder::MayBegin(const char* p, const char* data_end) const {
    // The tables rule out most places in a few loads; the filters' sets are read only for the
    // buckets they let through (filter i is in bucket i % 8).
    unsigned buckets = 0xFF;
    for (int k = 0; k < kLook && p + k < data_end; ++k) {
        const auto c = static_cast<uint8_t>(p[k]);
        buckets &= tables_[k].lo[c & 15] & tables_[k].hi[c >> 4];
    }
    for (; buckets; buckets &= buckets - 1) {
        for (size_t i = static_cast<size_t>(__builtin_ctz(buckets)); i < exact_.size(); i += 8) {
            const auto& at = exact_[i];
            bool may = true;
            for (int k = 0; k < kLook && may; ++k)
                may = p + k >= data_end || at[k].Has(static_cast<uint8_t>(p[k]));
            if (may) return true;
        }
    }
    return false;
}

#ifdef SIEVO_START_BLOCKS
namespace {

bool HaveShuffle() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

} // namespace

[[gnu::target("ssse3")]] const char* StartFinder::FindBlocks(const char* b, const char* e) const {
    const __m128i low4 = _mm_set1_epi8(0x0F);
    __m128i lo[kLook], hi[kLook];
    for (int k = 0; k < kLook; ++k) {
        lo[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(tables_[k].lo));
        hi[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(tables_[k].hi));
    }
    // The caller keeps e + kLook - 1 at or below the data's end: every byte loaded is there.
    while (e - b >= 16) {
        __m128i buckets = _mm_set1_epi8(-1);
        for (int k = 0; k < kLook; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
            const __m128i l = _mm_shuffle_epi8(lo[k], _mm_and_si128(x, low4));
            const __m128i h = _mm_shuffle_epi8(hi[k], _mm_and_si128(_mm_srli_epi16(x, 4), low4));
            buckets = _mm_and_si128(buckets, _mm_and_si128(l, h));
        }
        auto hits =
            static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(buckets, _mm_setzero_si128()))) & 0xFFFFu;
        for (; hits; hits &= hits - 1) {
            const char* p = b + __builtin_ctz(hits);
            if (MayBegin(p, e + kLook)) return p;
        }
        b += 16;
    }
    return b;
}
#else
const char* StartFinder::FindBlocks(const char* b, const char*) const {
    return b;
}
#endif

const char* StartFinder::Find(const char* b, const char* e, const char* data_end) const {
    if (!On()) return b;
#ifdef SIEVO_START_BLOCKS
    // Blocks only where all the bytes of every place are there.
    const char* block_end = data_end - (kLook - 1) < e ? data_end - (kLook - 1) : e;
    if (block_end - b >= 16 && HaveShuffle()) b = FindBlocks(b, block_end);
#endif
    while (b < e && !MayBegin(b, data_end))
        ++b;
    return b;
}

} // namespace sievo
