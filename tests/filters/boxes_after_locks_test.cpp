// Boxes that blocklist code raises while it holds a lock the UI thread enters are shown only
// once the lock is left: a thread waiting for the user there could hang the UI thread.

#include "blocklist_fixture.h"

#include "core/app_state.h"
#include "platform/lock_table.h"
#include "proxy/con_count.h"
#include "proxy/proxy_hooks.h"

#include <filesystem>
#include <functional>

namespace sievo::test {
namespace {

class BoxesAfterLocksTest : public BlockListTest {
protected:
    // A loaded list whose file is gone: the next reload cannot open i
    void LoadVanishing() {
        ASSERT_GE(Load("gone", "one.example/\n"), 0);
        std::filesystem::remove(PathOf("gone.txt"));
    }
};

struct BoxCase {
    const char* what;
    const char* text; // the box that must come
    std::function<void()> prepare;
    std::function<void()> act;
};

TEST_F(BoxesAfterLocksTest, ShownAfterTheLockIsLeft) {
#ifdef NDEBUG
    GTEST_SKIP() << "the held locks are recorded in debug builds only";
#endif
    const std::string gone = PathOf("gone.txt");
    const std::string open_error = "Error opening block file...\n" + gone;
    const BoxCase cases[] = {
        {"reload before the first request (LockTable[1])", open_error.c_str(), [this] { LoadVanishing(); },
         [] {
             auto saved = gProxyHooks.ReloadBlockfiles;
             gProxyHooks.ReloadBlockfiles = ReloadBlockfiles;
             ASSERT_EQ(gCounters.ActiveConnections.load(), 0);
             SetConCount(1);
             SetConCount(-1);
             gProxyHooks.ReloadBlockfiles = saved;
         }},
        {"reload when idle (LockTable[1])", open_error.c_str(), [this] { LoadVanishing(); },
         [] { EXPECT_EQ(ReloadBlockfilesIfIdle(), 1); }},
        {"append to a file that cannot be opened (LockTable[7])", "Error opening block file to append URL",
         [this] {
             LoadVanishing();
             std::filesystem::create_directory(PathOf("gone.txt")); // fopen "a" fails on a folder
         },
         [] { (void)AppendBlockList(FindBlockList("gone", 0), "two.example/", 1); }}, // checked
        {"append with broken wildcards (LockTable[7])",
         "There was an error in processing\nthe wildcards for this URL.\n",
         [this] { ASSERT_GE(Load("w", "one.example/\n"), 0); },
         [] { (void)AppendBlockList(FindBlockList("w", 0), "(broken", 0); }}, // checked
        {"a full table (LockTable[7])", "Can't expand blocklist",
         [] {
             for (int i = 0; i < kMaxBlockLists; ++i)
                 (void)FindBlockList(("l" + std::to_string(i)).c_str(), 1); // setup
         },
         [] { EXPECT_EQ(FindBlockList("one more", 1), -1); }},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.what);
        FreeBlockListTable();
        c.prepare();
        const size_t before = ui.Boxes().size();
        c.act();
        auto boxes = ui.Boxes();
        auto locks = ui.BoxLocks();
        ASSERT_EQ(boxes.size(), before + 1);
        EXPECT_EQ(boxes.back().text, c.text);
        EXPECT_EQ(locks.back(), 0u) << "shown while holding LockTable mask " << locks.back();
        EXPECT_EQ(LocksHeldMask(), 0u);
    }
}

} // namespace
} // namespace sievo::test
