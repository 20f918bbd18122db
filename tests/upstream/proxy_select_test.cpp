/*
 * Pins down how the proxy for a request is picked from the published list and the current proxy.
 * The request number decides when rotation is due, the marks decide which entries it passes over,
 * and the chosen entry becomes the new current proxy, so each call depends on the one before.
 * Lookup by host and port and the lifetime of a pinned entry are checked as well.
 */
#include "upstream/proxy_select.h"

#include <thread>

#include "proxy_state_fixture.h"

namespace sievo {
namespace {

using SelectProxyTest = ProxyStateTest;

std::string HostOf(const ProxyRef& e) {
    return e ? e->host : std::string("(none)");
}

TEST_F(SelectProxyTest, NoCurrentProxyMeansNone) {
    MakeList({"a:1", "b:2"});
    SetProxyOptions(ProxyOption::Rotate);
    EXPECT_EQ(SelectProxy(5), nullptr);
}

TEST_F(SelectProxyTest, WithoutRotateAlwaysTheCurrentProxy) {
    auto list = MakeList({"a:1", "b:2"});
    SetCurrentProxy(list[0]);
    list[0]->Mark(ProxyMarks::Bad);
    for (int n = 1; n <= 12; ++n)
        EXPECT_EQ(SelectProxy(n), list[0]);
}

TEST_F(SelectProxyTest, RotatesEveryCountRequestsAndSkipsBadEntries) {
    auto list = MakeList({"a:1", "b:2", "c:3", "d:4"});
    list[2]->Mark(ProxyMarks::Bad);
    SetCurrentProxy(list[0]);
    SetProxyOptions(ProxyOption::Rotate);
    // The change falls on request numbers divisible by five, not after five uses, which is why a
    // serves only four requests.
    std::string used;
    for (int n = 1; n <= 15; ++n)
        used += HostOf(SelectProxy(n));
    // 1-4 a; 5-9 b; 10 skips bad c to d; 15 wraps to a.
    EXPECT_EQ(used, std::string("aaaabbbbbddddda"));
}

TEST_F(SelectProxyTest, BadCurrentProxyIsLeftAtOnce) {
    auto list = MakeList({"a:1", "b:2"});
    SetCurrentProxy(list[0]);
    SetProxyOptions(ProxyOption::Rotate);
    EXPECT_EQ(SelectProxy(1), list[0]);
    // Request 2 is no multiple of the rotate count, so only the bad mark can cause the move to b.
    list[0]->Mark(ProxyMarks::Bad);
    EXPECT_EQ(SelectProxy(2), list[1]);
    EXPECT_EQ(CurrentProxy(), list[1]);
}

TEST_F(SelectProxyTest, CountBelowOneRotatesEveryRequest) {
    auto list = MakeList({"a:1", "b:2"});
    SetCurrentProxy(list[0]);
    SetProxyOptions(ProxyOption::Rotate);
    for (int count : {0, -4}) {
        SetRotateCount(count);
        EXPECT_EQ(RotateCountInUse(), 1);
        // The current proxy carries over between the two counts. Request 1 already rotates from a
        // to b, and four steps end on a again, so both passes give the same string.
        std::string used;
        for (int n = 1; n <= 4; ++n)
            used += HostOf(SelectProxy(n));
        EXPECT_EQ(used, "baba");
    }
}

TEST_F(SelectProxyTest, RotationStaysOnTheOnlyUsableEntry) {
    auto one = MakeList({"only:1"});
    SetCurrentProxy(one[0]);
    EXPECT_EQ(RotateProxy(), one[0]);
    one[0]->Mark(ProxyMarks::Bad);
    EXPECT_EQ(RotateProxy(), one[0]);

    // MakeList adds to the published list, so without this reset the earlier entry would still be
    // list[0].
    ProxyStateReset();
    auto list = MakeList({"a:1", "b:2", "c:3"});
    list[1]->Mark(ProxyMarks::Bad);
    // Rotation passes over a new entry just as it does a bad one, which leaves a as the only
    // choice.
    list[2]->Mark(ProxyMarks::New);
    SetCurrentProxy(list[0]);
    EXPECT_EQ(RotateProxy(), list[0]);
}

TEST_F(SelectProxyTest, RandomSkipCountsEveryEntryThenFindsAUsableOne) {
    auto list = MakeList({"a:1", "b:2", "c:3", "d:4"});
    list[3]->Mark(ProxyMarks::Bad);
    struct Case {
        int skip;
        const char* want;
    };
    // From a, skipping k entries first (bad ones counted), then on to the next usable one.
    const Case cases[] = {{0, "b"}, {1, "c"}, {2, "a"}, {3, "a"}, {5, "c"}, {99, "a"}};
    // Skip 2 passes b and c, lands on the bad d and moves on to a. Skip 5 wraps past b, c, d, a
    // and b to reach c. Skip 99 ends where skip 3 does, since 99 mod 4 is 3.
    for (const Case& c : cases) {
        SetCurrentProxy(list[0]);
        EXPECT_EQ(HostOf(RotateProxySkipping(c.skip)), c.want) << c.skip;
    }
}

TEST_F(SelectProxyTest, CurrentProxyRemovedFromTheListStartsAtTheTop) {
    auto list = MakeList({"a:1", "b:2"});
    // This entry is never added to the list, so rotation has no position to continue from.
    auto gone = ParseProxyEntry("gone:9");
    SetCurrentProxy(ProxyRef(std::move(gone)));
    EXPECT_EQ(RotateProxy(), list[0]);
}

TEST_F(SelectProxyTest, FindProxyByHostStartAndPort) {
    auto list = MakeList({"alpha.example:3128", "Beta.example:8080", "beta.example:9090", "new.example:1"});
    list[3]->Mark(ProxyMarks::New);
    struct Case {
        const char* host;
        int port;
        const char* want;
    };
    // The text must match the start of the host, in either case, and port 0 accepts any port. For
    // "beta" with 9090, the earlier Beta.example fails on its port and the search goes on. Entries
    // marked new are not found.
    const Case cases[] = {
        {"alpha", 0, "alpha.example"},  {"BETA", 0, "Beta.example"}, {"beta", 9090, "beta.example"},
        {"beta.example:", 0, "(none)"}, {"gamma", 0, "(none)"},      {"alpha", 1, "(none)"},
        {"new", 0, "(none)"},           {"", 8080, "Beta.example"},
    };
    for (const Case& c : cases) {
        ProxyRef found = FindProxy(c.host, c.port);
        EXPECT_EQ(HostOf(found), c.want) << c.host << " " << c.port;
        if (found && c.port) {
            EXPECT_EQ(found->port, c.port);
        }
    }
}

TEST_F(SelectProxyTest, PinnedEntryOutlivesTheList) {
    auto list = MakeList({"a:1"});
    SetCurrentProxy(list[0]);
    std::weak_ptr<ProxyEntry> watch = list[0];
    // Drops the test's own references. The weak pointer does not keep the entry alive, so after
    // the reset only the pin can.
    list.clear();
    ProxyEntry* held = SelectProxyForRequest(1);
    ASSERT_NE(held, nullptr);
    ProxyStateReset(); // a configuration load frees the list
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(held->host, "a");

    // A thread's pins go with the thread.
    ProxyStateReset();
    auto other = MakeList({"b:2"});
    SetCurrentProxy(other[0]);
    std::weak_ptr<ProxyEntry> watch_other = other[0];
    other.clear();
    // The pin belongs to the thread that asks, so this one must end before the reset can release
    // the last owner.
    std::thread t([] { EXPECT_NE(SelectProxyForRequest(1), nullptr); });
    t.join();
    ProxyStateReset();
    EXPECT_TRUE(watch_other.expired());
}

} // namespace
} // namespace sievo
