// What the page scan learns about a filter before running it: the bytes a match may begin
// with, a literal every match holds, and whether a try that cannot match may be left out.

#include "match_fixture.h"

#include "match/scan_hint.h"

#include <gtest/gtest.h>

#include <string>

namespace sievo {
namespace {

using test::Compile;

// The set as the bytes it holds, for short sets; "all" for a full one.
std::string Bytes(const ByteSet& s) {
    if (s.All()) return "all";
    std::string out;
    for (int b = 0; b < 256; ++b)
        if (s.Has(static_cast<uint8_t>(b))) out.push_back(static_cast<char>(b));
    return out;
}

struct HintCase {
    const char* match;
    const char* bounds; // "" for none
    const char* first;
    const char* literal;
    bool skippable;
};

TEST(ScanHint, FirstBytesLiteralAndWhetherATryMayBeLeftOut) {
    const HintCase cases[] = {
        {"<script", "", "<", "", true}, // a leading literal is settled by the first bytes
        {"<script[^>]++\\ssrc=$AV(*//($LST(ads)|$LST(mine))*)[^>]++>*</script>", "", "<", "</script>", true},
        {"Ab|cd", "", "ACac", "", true},
        {"(x|y)z", "", "XYxy", "", true},
        {"[a-c]q", "", "ABCabc", "", true},
        {"(a|)b", "", "all", "", true},  // the group may match nothing
        {"x+{2,*}", "", "Xx", "", true}, // at least one repetition comes first
        {"x+y", "", "all", "", true},    // none may come first
        {"^abc", "", "all", "", true},   // a negation matches where abc does not
        {"a*bcd*efgh", "", "Aa", "efgh", true},
        {"a*bcd*efg", "", "Aa", "efg", true},
        {"a*bcd$SET(v=1)*efgh", "", "Aa", "", false}, // a try that fails may still have set v
        {"<a*>", "<b*>", "<", "", true},              // the bounds run first
        {"<iframe*>", "<i$LOG(x)*>", "<", "", false},
    };
    for (const HintCase& c : cases) {
        ExprPtr m = Compile(c.match);
        ExprPtr b = *c.bounds ? Compile(c.bounds) : nullptr;
        ASSERT_TRUE(m) << c.match;
        ScanHint h = BuildScanHint(m.get(), b.get());
        EXPECT_EQ(Bytes(h.first), c.first) << c.match;
        EXPECT_EQ(h.literal, c.literal) << c.match;
        EXPECT_EQ(h.skippable, c.skippable) << c.match;
    }
}

TEST(ScanHint, PrefixIsTheLiteralEveryMatchBeginsWith) {
    struct Case {
        const char* match;
        const char* bounds;
        const char* prefix;
    };
    const Case cases[] = {
        {"<script", "", "<script"},
        {"<Ab*x", "", "<ab"},
        {"ab&cd", "", "ab"},
        {"a|bc", "", ""},
        {"x*", "", ""}, // one byte: the first bytes settle it
        {"^ab", "", ""},
        {"<a*>", "<b*>", "<b"},
        {"(ab)", "", ""},
    };
    for (const Case& c : cases) {
        ExprPtr m = Compile(c.match);
        ExprPtr b = *c.bounds ? Compile(c.bounds) : nullptr;
        ASSERT_TRUE(m) << c.match;
        EXPECT_EQ(BuildScanHint(m.get(), b.get()).prefix, c.prefix) << c.match;
    }
    EXPECT_TRUE(HintLiteralAt("<SCRIPT", "<script"));
    EXPECT_FALSE(HintLiteralAt("<scripx", "<script"));
    EXPECT_FALSE(HintLiteralAt("Ab", "Ab")); // an escaped capital never matches
}

TEST(ScanHint, LiteralsAreFoundAsTheMatcherComparesThem) {
    struct Case {
        const char* text;
        const char* lit;
        long at; // -1: not found
    };
    const Case cases[] = {
        {"xx</SCRIPT>", "</script>", 2},
        {"</scrip", "</script>", -1},
        {"a\tb", "\tb", 1},
        {"abcABC", "Bc", -1}, // an escaped capital never matches
        {"<<<x", "<<x", 1},
        {"", "abc", -1},
    };
    for (const Case& c : cases) {
        std::string t = c.text;
        const char* r = FindHintLiteral(t.data(), t.data() + t.size(), c.lit);
        EXPECT_EQ(r ? r - t.data() : -1, c.at) << c.text << " / " << c.lit;
    }
}

TEST(ScanHint, ByteFinderStopsAtTheEnd) {
    const std::string t = "abc<de<";
    ByteSet one;
    one.Add('<');
    ByteFinder f(one);
    EXPECT_EQ(f.Find(t.data(), t.data() + t.size()) - t.data(), 3);
    EXPECT_EQ(f.Find(t.data() + 4, t.data() + 6) - t.data(), 6); // none: the end
    EXPECT_EQ(f.Find(t.data() + 5, t.data() + 2) - t.data(), 5); // past the end: where it was
    ByteSet two = one;
    two.Add('d');
    ByteFinder g(two);
    EXPECT_EQ(g.Find(t.data(), t.data() + t.size()) - t.data(), 3);
    EXPECT_EQ(g.Find(t.data() + 4, t.data() + t.size()) - t.data(), 4);
}

} // namespace
} // namespace sievo
