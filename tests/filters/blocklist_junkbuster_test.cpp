// Junkbuster-style patterns rewritten into matching expressions.

#include "filters/blocklist_fixture.h"

namespace sievo::test {
namespace {

// An entry normally gets "[^/:]++" in front, so that other host parts may come first; a leading
// "$" is removed and suppresses this, and a leading "/" gives "[^/]+" instead. A "?" acts on the
// item before it, so "server?" becomes "serve(r|)", and with nothing before it, it is dropped. A
// space ends the pattern.
TEST(ConvertJunkbusterLine, RewritesCharacterByCharacter) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"ads.example.com/banners/*.gif", "[^/:]++ads.example.com/banners/\\w?gif"},
        {"ads.example.com", "[^/:]++ads.example.com"},
        {"$exact.example/x", "exact.example/x"},
        {"/*.banner.gif", "[^/]+.banner.gif"},
        {"/ads/", "[^/]+/ads/"},
        {"a.*b", "[^/:]++a\\wb"},
        {"ab+c", "[^/:]++ab++{1,*}c"},
        {"server?.example", "[^/:]++serve(r|).example"},
        {"(www.)?example", "[^/:]++(www.|)example"},
        {"[ab]?x", "[^/:]++([ab]|)x"},
        {"]?x", "[^/:]++]x"},
        {"?x", "[^/:]++x"},
        {"x{2}y", "[^/:]++x++{2}y"},
        {"x}y", "[^/:]++x}y"},
        {"a\\.b\\*c", "[^/:]++a.b\\*c"},
        {"[a-z/]x", "[^/:]++[a-z/]x"},
        {"[open", "[^/:]++[open"},
        {"host.example/path and more", "[^/:]++host.example/path"},
        {"", "[^/:]++"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConvertJunkbusterLine(c.in), c.out) << c.in;
}

using JunkbusterList = BlockListTest;

TEST_F(JunkbusterList, ConvertedEntriesMatchUrls) {
    int l = Load("jb", "# junkbuster\n"
                       "ads.example.com/banners/*.gif\n"
                       "$exact.example/x\n"
                       "tracker?.example.net\n");
    ASSERT_GE(l, 0);
    EXPECT_TRUE(List(l).Has(kBlJunkbuster));
    struct Case {
        const char* url;
        bool hit;
    } cases[] = {
        {"ads.example.com/banners/top.gif", true},
        {"cdn.ads.example.com/banners/top.gif", true},
        {"ads.example.com/banners/top.png", false},
        {"exact.example/x", true},
        {"www.exact.example/x", false},
        {"tracker.example.net/", true},
        {"www.tracke.example.net/", true},
        {"trackers.example.net/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LookupEnd(l, c.url) >= 0, c.hit) << c.url;
}

} // namespace
} // namespace sievo::test
