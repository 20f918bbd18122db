// Lines appended to a list in the blockers' syntax while it is loaded: each is read as a rule
// of that syntax and honoured by the very next lookup, and one appended during a reading in
// the background is in the list that reading puts in place, once.

#include "filters/blocklist_abp.h"
#include "filters/blocklist_background.h"
#include "filters/blocklist_fixture.h"

#include "core/app_state.h"
#include "platform/lock_table.h"

#include <thread>

namespace sievo::test {
namespace {

using AbpAppend = BlockListTest;

constexpr const char* kList = "[Adblock Plus 2.0]\n"
                              "||tracker.example^\n"
                              "@@||tracker.example/ok/\n"
                              "||cdn.example^$script\n"
                              "example.org##.banner\n";

int Appended(const AbpAppendChain& c) {
    int n = 0;
    for (const AbpAppended* a = c.first.load(); a; a = a->next.load())
        ++n;
    return n;
}

TEST_F(AbpAppend, TheNextLookupHonoursEachAppendedRule) {
    int l = Load("abp", kList);
    ASSERT_GE(l, 0);
    // Each step appends a line, then looks up; a later step sees what the earlier ones added.
    struct Step {
        const char* line;
        const char* url;
        long end; // -1: let through
    } steps[] = {
        {"||ads.example^", "http://ads.example/x.js", 23},
        {"@@||ads.example/fine/", "http://ads.example/fine/x.js", -1},
        {"@@||ads.example/fine/", "http://ads.example/bad/x.js", 27}, // the exception is narrow
        {"@@||tracker.example/also/", "http://tracker.example/also/a.js", -1},
        {"@@||cdn.example/lib.js", "http://cdn.example/lib.js", -1},
        // An important filter appended wins over exceptions, indexed or appended, and over
        // the indexed filter that is not important.
        {"||cdn.example/lib.js$important", "http://cdn.example/lib.js", 25},
        {"||tracker.example/ok/$important", "http://tracker.example/ok/a.js", 30},
        {"/promo/*$image", "http://any.example/promo/a.gif", 30},
        {"/promo/*$image", "http://any.example/promo/a.js", -1},
        {"||ads.example^$popup", "http://ads.example/fine/x.js", -1}, // skipped, as when read
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.line);
        ASSERT_EQ(AppendBlockList(l, s.line, 0), 1);
        EXPECT_EQ(LookupEnd(l, s.url), s.end) << s.url;
    }
    EXPECT_TRUE(ui.Boxes().empty());
    const AbpCounts& n = List(l).abp->counts;
    EXPECT_EQ(n.network, 2 + 5);
    EXPECT_EQ(n.exceptions, 1 + 4);
    EXPECT_EQ(n.skipped, 1);
    EXPECT_EQ(List(l).item_count, 7 + 5 + 1);
    EXPECT_EQ(Appended(List(l).abp->appended), 9) << "a repeated line is one more rule, as in the file";

    // Read again from the file, the list gives the verdicts the appends left.
    std::vector<long> last;
    for (const Step& s : steps)
        last.push_back(LookupEnd(l, s.url));
    SetFileTime(PathOf("abp.txt"), 1000000);
    ReloadBlockfiles();
    ASSERT_NE(List(l).abp, nullptr);
    EXPECT_EQ(Appended(List(l).abp->appended), 0);
    for (size_t i = 0; i < std::size(steps); ++i)
        EXPECT_EQ(LookupEnd(l, steps[i].url), last[i]) << "read again: " << steps[i].url;
}

TEST_F(AbpAppend, HidingRulesAndLinesThatDoNotParse) {
    int l = Load("abp", kList);
    ASSERT_GE(l, 0);
    ASSERT_EQ(AppendBlockList(l, "example.org,~sub.example.org##.popup", 0), 1);
    ASSERT_EQ(AppendBlockList(l, "example.org#@#.banner", 0), 1);
    ASSERT_EQ(AppendBlockList(l, "news.example##.ad", 0), 1);
    ASSERT_EQ(AppendBlockList(l, "##.everywhere", 0), 1); // generic: not put in pages
    const AbpList& abp = *List(l).abp;
    EXPECT_EQ(AbpHidingRules(abp, "www.example.org"), std::vector<std::string>{".popup"});
    EXPECT_TRUE(AbpHidingRules(abp, "sub.example.org").empty());
    EXPECT_EQ(AbpHidingRules(abp, "news.example"), std::vector<std::string>{".ad"});

    // A list with no hiding rules in its file gets some by appending.
    int bare = Load("bare", "[Adblock Plus 2.0]\n||x.example^\n");
    ASSERT_FALSE(AbpHasHiding(*List(bare).abp));
    ASSERT_EQ(AppendBlockList(bare, "x.example##.box", 0), 1);
    EXPECT_TRUE(AbpHasHiding(*List(bare).abp));

    // A line too long to be a rule is written, counted as unreadable and told.
    ASSERT_EQ(AppendBlockList(l, std::string(kAbpLineMax + 1, 'a').c_str(), 0), 1);
    EXPECT_EQ(List(l).abp->counts.bad, 1);
    EXPECT_EQ(ui.Boxes().size(), 1u);
    EXPECT_EQ(List(l).line_count, 5 + 4) << "the unreadable line is not counted";
}

TEST_F(AbpAppend, AnAppendDuringABackgroundReadingSurvivesTheExchangeOnce) {
    int l = Load("abp", kList);
    ASSERT_GE(l, 0);
    dir.Write("abp.txt", std::string(kList) + "||new.example^\n");
    SetFileTime(PathOf("abp.txt"), 2000000000);
    {
        LockHold gate(kLockConfig);
        ASSERT_TRUE(StartBlockListLoad(List(l)));
        ASSERT_EQ(AppendBlockList(l, "||added.example^", 0), 1);
        ASSERT_EQ(AppendBlockList(l, "@@||tracker.example/open/", 0), 1);
        // The old entries with the appends, until the exchange.
        EXPECT_EQ(LookupEnd(l, "http://added.example/a.js"), 25);
        EXPECT_EQ(LookupEnd(l, "http://tracker.example/open/a.js"), -1);
        EXPECT_EQ(LookupEnd(l, "http://new.example/a.js"), -1);
    }
    WaitForBlockListLoads();
    PlaceFinishedBlockListLoads();
    ASSERT_EQ(List(l).load, nullptr);
    EXPECT_EQ(LookupEnd(l, "http://new.example/a.js"), 23);
    EXPECT_EQ(LookupEnd(l, "http://added.example/a.js"), 25);
    EXPECT_EQ(LookupEnd(l, "http://tracker.example/open/a.js"), -1);
    EXPECT_EQ(LookupEnd(l, "http://tracker.example/shut/a.js"), 32);
    // Past the part of the file the reading took, so in the journal only: once each.
    const AbpList& abp = *List(l).abp;
    EXPECT_EQ(Appended(abp.appended), 2);
    EXPECT_EQ(abp.counts.network, 3 + 1);
    EXPECT_EQ(abp.counts.exceptions, 1 + 1);
    EXPECT_EQ(List(l).line_count, 6 + 2);
}

TEST_F(AbpAppend, LookupsRunWhileRulesAreAppended) {
    int l = Load("abp", kList);
    ASSERT_GE(l, 0);
    constexpr int kAppends = 200;
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread looker([&] {
        char url[64];
        while (!stop.load()) {
            for (int i = 0; i < kAppends; i += 7) {
                std::snprintf(url, sizeof url, "http://a%d.example/x.js", i);
                (void)LookupEnd(l, url); // checked once the appends are done
            }
            passes.fetch_add(1);
        }
    });
    while (passes.load() == 0)
        std::this_thread::yield();
    char line[64];
    for (int i = 0; i < kAppends; ++i) {
        std::snprintf(line, sizeof line, "||a%d.example^", i);
        ASSERT_EQ(AppendBlockList(l, line, 0), 1);
    }
    for (int seen = passes.load(); passes.load() < seen + 2;) // a whole pass after the last append
        std::this_thread::yield();
    stop.store(true);
    looker.join();
    for (int i = 0; i < kAppends; ++i) {
        std::snprintf(line, sizeof line, "http://a%d.example/x.js", i);
        EXPECT_GT(LookupEnd(l, line), 0) << line;
    }
}

} // namespace
} // namespace sievo::test
