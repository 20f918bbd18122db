// Big lists read beside the requests: lookups go on with the old entries while the file is
// read, lines appended meanwhile survive the exchange, and the exchange waits for an idle
// moment.

#include "blocklist_fixture.h"

#include "core/app_state.h"
#include "filters/blocklist_background.h"
#include "platform/lock_table.h"
#include "proxy/con_count.h"
#include "proxy/proxy_hooks.h"

#include <fstream>

namespace sievo::test {
namespace {

constexpr int kBigList = 1000000;

class BlockListBackgroundTest : public BlockListTest {
protected:
    void SetUp() override {
        BlockListTest::SetUp();
        saved_hook_ = gProxyHooks.ReloadBlockfiles;
        gProxyHooks.ReloadBlockfiles = ReloadBlockfilesInBackground;
    }
    void TearDown() override {
        gProxyHooks.ReloadBlockfiles = saved_hook_;
        BlockListTest::TearDown();
    }

    // Rewrites the list's file with kBigList entries (first lines as given) and a new time.
    void WriteBig(const std::string& file, const std::string& head, const char* entry_format) {
        std::ofstream out(PathOf(file), std::ios::trunc);
        out << head;
        char line[64];
        for (int i = 0; i < kBigList; ++i) {
            std::snprintf(line, sizeof line, entry_format, i);
            out << line << '\n';
        }
        out.close();
        SetFileTime(PathOf(file), 2000000000);
    }

    // The first request after an idle time, as the request cycle counts it in and out.
    static void OneRequest() {
        ASSERT_EQ(gCounters.ActiveConnections.load(), 0);
        SetConCount(+1);
        SetConCount(-1);
    }

    void (*saved_hook_)() = nullptr;
};

TEST_F(BlockListBackgroundTest, LookupsAndAppendsGoOnWhileAMillionEntriesAreRead) {
    int l = Load("big", "old.example/\n");
    ASSERT_GE(l, 0);
    WriteBig("big.txt", "new.example/\n", "h%dx.example.com/");
    {
        // Each entry read enters LockTable[7]: held here, the reading cannot get past its first
        // entry, so everything below happens while it runs.
        LockHold gate(kLockConfig);
        LockHold lists(kLockBlockLists);
        ASSERT_TRUE(StartBlockListLoad(List(l)));
        ASSERT_NE(List(l).load, nullptr);
        EXPECT_EQ(LookupEnd(l, "old.example/a"), 12);
        EXPECT_EQ(LookupEnd(l, "new.example/a"), -1);
        ASSERT_EQ(AppendBlockList(l, "added.example/", 0), 1);
        EXPECT_EQ(LookupEnd(l, "added.example/a"), 14);
        EXPECT_FALSE(List(l).load->done.load());
    }
    WaitForBlockListLoads();
    // Read, not yet in place: still the old entries.
    EXPECT_EQ(LookupEnd(l, "new.example/a"), -1);
    EXPECT_EQ(LookupEnd(l, "old.example/a"), 12);

    PlaceFinishedBlockListLoads();
    EXPECT_EQ(List(l).load, nullptr);
    EXPECT_EQ(LookupEnd(l, "old.example/a"), -1);
    EXPECT_EQ(LookupEnd(l, "new.example/a"), 12);
    EXPECT_EQ(LookupEnd(l, "h999999x.example.com/"), 21);
    EXPECT_EQ(LookupEnd(l, "added.example/a"), 14) << "the append made during the reading";
    // Every entry once: the appended line is past the part of the file that was read.
    EXPECT_EQ(List(l).item_count, kBigList + 2);
    EXPECT_EQ(List(l).line_count, kBigList + 2);
    // The append is no change that calls for another reading.
    OneRequest();
    EXPECT_EQ(List(l).load, nullptr);
}

TEST_F(BlockListBackgroundTest, TheRequestCycleStartsTheReadingAndPlacesItWhenIdle) {
    int l = Load("abp", "[Adblock Plus 2.0]\n||old.example^\n");
    ASSERT_GE(l, 0);
    WriteBig("abp.txt", "[Adblock Plus 2.0]\n||new.example^\n", "||h%dx.example.com^");

    SetConCount(+1); // the first request after an idle time starts the reading and goes on
    ASSERT_NE(List(l).load, nullptr);
    EXPECT_EQ(LookupEnd(l, "http://old.example/a.js"), 23);
    EXPECT_EQ(LookupEnd(l, "http://new.example/a.js"), -1);
    SetConCount(-1);

    WaitForBlockListLoads();
    EXPECT_EQ(LookupEnd(l, "http://new.example/a.js"), -1);
    OneRequest(); // the next idle moment puts it in place
    EXPECT_EQ(List(l).load, nullptr);
    EXPECT_EQ(LookupEnd(l, "http://old.example/a.js"), -1);
    EXPECT_EQ(LookupEnd(l, "http://new.example/a.js"), 23);
    EXPECT_EQ(LookupEnd(l, "http://h123456x.example.com/"), 28);
}

TEST_F(BlockListBackgroundTest, ReadingsInFlightStopWhenTheListGoes) {
    const struct {
        const char* what;
        void (*act)(int list, const std::string& small);
    } cases[] = {
        {"read from another file in the foreground",
         [](int, const std::string& small) { ASSERT_EQ(LoadBlockList("big", small.c_str()), 1); }},
        {"the table freed", [](int, const std::string&) { FreeBlockListTable(); }},
        {"unloaded", [](int l, const std::string&) { UnloadBlockList(*BlockListAt(l)); }},
    };
    const std::string small = dir.Write("small.txt", "small.example/\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreeBlockListTable();
        int l = Load("big", "old.example/\n");
        ASSERT_GE(l, 0);
        WriteBig("big.txt", "new.example/\n", "h%dx.example.com/");
        SetConCount(+1);
        ASSERT_NE(List(l).load, nullptr);
        c.act(l, small);
        SetConCount(-1);
        if (BlockList* list = BlockListAt(l)) {
            EXPECT_EQ(list->load, nullptr);
        }
    }
}

} // namespace
} // namespace sievo::test
