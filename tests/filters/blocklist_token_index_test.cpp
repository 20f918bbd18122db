// The token index: where an entry is filed, and that a lookup through it finds what running
// every entry finds (the "nohash" list is that reference), also for entries added later.

#include "filters/blocklist_fixture.h"
#include "filters/blocklist_token_index.h"

namespace sievo::test {
namespace {

using BlockListTokens = BlockListTest;

// One entry, and texts at whose start it must or must not match.
TEST_F(BlockListTokens, EachEntryShapeIsFoundWhereItMatches) {
    struct Case {
        const char* entry;
        std::vector<const char*> texts;
    } cases[] = {
        {"ads.example.com/",
         {"ads.example.com/x", "ads.example.com.evil/", "xads.example.com/", "ADS.Example.COM/"}},
        {"[^/:]++tracker.net/", {"a.tracker.net/p", "atracker.net/", "tracker.net.x/", "tracker.netx/"}},
        {"*banner*", {"x.com/banner.gif", "x.com/bigbanners/", "x.com/ban/ner"}},
        {"*/ad/*", {"x.com/ad/1", "x.com/bad/1", "x.com/ad"}},
        {"(www.|ads.|)foo.org/", {"www.foo.org/", "foo.org/", "ads.foo.org:80/", "wwwfoo.org/"}},
        {"ab|cd", {"ab", "cd/", "x"}},
        {"^ads", {"ads.x/", "x.ads/"}},
        {"x?.com/", {"xy.com/", "x.com/"}},
        {"*.gif", {"a.com/b.gif", "a.com/b.GIF?x", "a.com/gif"}},
        {"ad&*.com/", {"ad.com/", "adx.com/", "bd.com/"}},
        {"*%20x/", {"a/%20x/", "a/%20xy/"}},
        {"[a-c]d.e/", {"ad.e/", "bd.e/", "dd.e/"}},
        {"path\t/", {"path\t/", "path /"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string body = std::string(c.entry) + "\n";
        int idx = Load("i", body, "i" + std::to_string(n) + ".txt");
        int ref = Load("r", "# nohash\n" + body, "r" + std::to_string(n++) + ".txt");
        ASSERT_GE(idx, 0);
        ASSERT_NE(List(idx).include_index, nullptr) << c.entry;
        EXPECT_EQ(List(ref).include_index, nullptr);
        for (const char* t : c.texts)
            EXPECT_EQ(LookupEnd(idx, t), LookupEnd(ref, t)) << c.entry << " on " << t;
    }
}

TEST_F(BlockListTokens, EntriesAreFiledUnderTheirRarestToken) {
    // "com" is in every entry, each host word in one: a piece of the host word is chosen
    // (the word itself follows a wildcard, so the text may hold it inside a longer token);
    // a host word at the start is a whole token.
    std::string text;
    for (const char* w : {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"})
        text += std::string("[^/:]++") + w + ".com/\n" + w + ".net/\n";
    text += "*bann\n";      // no token: a piece
    text += "*.gif|*.jp\n"; // alternatives promise nothing: always tried
    int l = Load("t", text);
    const BlockTokenIndex& ix = *List(l).include_index;
    EXPECT_EQ(ix.tokens.filed, 6u);
    EXPECT_EQ(ix.grams.filed, 7u);
    EXPECT_EQ(ix.always.size(), 1u);
    Candidates c;
    std::string url = "www.charlie.com/x.png";
    LookupTokenIndex(ix, url.data(), url.data() + url.size(), c);
    EXPECT_EQ(c.count, 3); // charlie's two entries, and the one always tried
}

TEST_F(BlockListTokens, EntriesAddedAfterLoadingAndExclusionsAreTried) {
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += "[^/:]++host" + std::to_string(i) + ".com/\n";
    text += "~[^/:]++host3.com/private/\n";
    int l = Load("a", text);
    ASSERT_NE(List(l).include_index, nullptr);
    EXPECT_GE(LookupEnd(l, "www.host3.com/public"), 0);
    EXPECT_EQ(LookupEnd(l, "www.host3.com/private/x"), -1);
    EXPECT_EQ(LookupEnd(l, "www.added.org/"), -1);
    ASSERT_EQ(AppendBlockList(l, "[^/:]++added.org/", 0), 1);
    ASSERT_EQ(AppendBlockList(l, "~[^/:]++host5.com/no/", 0), 1);
    EXPECT_GE(LookupEnd(l, "www.added.org/"), 0);
    EXPECT_GE(LookupEnd(l, "www.host5.com/yes/"), 0);
    EXPECT_EQ(LookupEnd(l, "www.host5.com/no/"), -1);
    // Hits are counted on the entry that matched, also when an exclusion then cancels it.
    BlockItem* host3 = nullptr;
    for (BlockItem* it : List(l).include_ranked)
        if (it->line == 4) host3 = it;
    ASSERT_NE(host3, nullptr);
    EXPECT_EQ(host3->hits.load(), 2);
    EXPECT_EQ(List(l).exclude.first.load()->hits.load(), 1);
}

} // namespace
} // namespace sievo::test
