// The search for the next place where a filter may begin: against a place-by-place reading
// of the same sets, with filters sharing buckets and the bytes that have not arrived yet.

#include "match/start_finder.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace sievo {
namespace {

using Sets = std::vector<std::array<ByteSet, StartFinder::kLook>>;

// The first place in [b, e) where a filter's sets hold each byte there, or the byte is past
// data_end.
size_t Reference(const Sets& filters, const std::string& t, size_t b, size_t e, size_t data_end) {
    for (size_t p = b; p < e; ++p)
        for (const auto& at : filters) {
            bool may = true;
            for (size_t k = 0; k < at.size() && may; ++k)
                may = p + k >= data_end || at[k].Has(static_cast<uint8_t>(t[p + k]));
            if (may) return p;
        }
    return e;
}

TEST(StartFinder, FindsWhatAPlaceByPlaceReadingFinds) {
    std::mt19937 rng(11);
    // Few byte values, so that places that nearly begin a filter are frequent.
    const std::string alphabet = "abcdoO<</\t x\xC3\xA9";
    for (int filters : {1, 3, 8, 9, 16, 17, 30}) {
        for (int round = 0; round < 20; ++round) {
            Sets sets(static_cast<size_t>(filters));
            StartFinder finder;
            for (auto& at : sets) {
                for (ByteSet& s : at) {
                    if (rng() % 4 == 0) {
                        s.AddAll();
                        continue;
                    }
                    for (int i = 1 + static_cast<int>(rng() % 2); i > 0; --i)
                        s.Add(static_cast<uint8_t>(alphabet[rng() % alphabet.size()]));
                }
                finder.Add(at.data());
            }
            std::string t;
            for (int i = 0; i < 600; ++i)
                t.push_back(alphabet[rng() % alphabet.size()]);
            t.push_back('\0'); // the byte at the data's end is readable
            const size_t data_end = 200 + rng() % 400;
            for (size_t b = 0; b < data_end; b += 1 + rng() % 40) {
                const size_t e = b + rng() % (data_end - b) + 1;
                const size_t want = Reference(sets, t, b, e, data_end);
                const size_t got = static_cast<size_t>(
                    finder.Find(t.data() + b, t.data() + e, t.data() + data_end) - t.data());
                ASSERT_EQ(got, want) << filters << " filters, round " << round << ", from " << b;
            }
        }
    }
}

TEST(StartFinder, AFilterThatMayBeginAnywhereSwitchesItOff) {
    StartFinder finder;
    EXPECT_FALSE(finder.On());
    std::array<ByteSet, StartFinder::kLook> some, all;
    some[0].Add('<');
    some[1].AddAll();
    some[2].AddAll();
    for (ByteSet& s : all)
        s.AddAll();
    finder.Add(some.data());
    EXPECT_TRUE(finder.On());
    const std::string t(100, 'x');
    EXPECT_EQ(finder.Find(t.data(), t.data() + 90, t.data() + 100) - t.data(), 90);
    finder.Add(all.data());
    EXPECT_FALSE(finder.On());
}

} // namespace
} // namespace sievo
