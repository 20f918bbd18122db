/*
 * Drives the proxy menu against a list published by the fixture. Items come out sorted by host
 * without regard to case, and an item's id is an offset into that sorted order, not into the list.
 * Choosing an id makes its entry the current proxy.
 */
#include "upstream/proxy_menu.h"

#include "core/settings_flags.h"
#include "proxy_state_fixture.h"

namespace sievo {
namespace {

using ProxyMenuTest = ProxyStateTest;

TEST_F(ProxyMenuTest, SortedByHostWithChainsCommentsAndTheCurrentOneChecked) {
    auto list = MakeList({"zeta:1 last", "Alpha:2->b:3 chain", "beta:4"});
    SetCurrentProxy(list[2]);
    auto items = ProxyMenuItems(2);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "Alpha:2...  chain");
    EXPECT_EQ(items[1].text, "beta:4");
    EXPECT_EQ(items[2].text, "zeta:1  last");
    EXPECT_EQ(items[2].id, ProxyMenuFirstId + 2);
    EXPECT_TRUE(items[1].checked);
    EXPECT_FALSE(items[0].checked || items[2].checked);
    // The argument 2 is the column height, so the third item opens a second column.
    EXPECT_FALSE(items[1].column_break);
    EXPECT_TRUE(items[2].column_break);

    // More than two columns: no comments.
    items = ProxyMenuItems(1);
    EXPECT_EQ(items[0].text, "Alpha:2...");
}

TEST_F(ProxyMenuTest, ChoosingOnlyWhileProxiesAreInUse) {
    auto list = MakeList({"b:1", "a:2"});
    SettingsFlags = kSfEnableProxy;
    EXPECT_EQ(ProxyMenuChoose(ProxyMenuFirstId), 0); // no current proxy
    SetCurrentProxy(list[0]);
    // Sorted, a:2 comes first, so the first id picks list[1].
    EXPECT_EQ(ProxyMenuChoose(ProxyMenuFirstId), 1);
    EXPECT_EQ(CurrentProxy(), list[1]);
    EXPECT_EQ(ProxyMenuChoose(ProxyMenuFirstId + 2), 0);
    SettingsFlags = 0;
    // This id is valid for b:1, so only the cleared flag can refuse it.
    EXPECT_EQ(ProxyMenuChoose(ProxyMenuFirstId + 1), 0);
    EXPECT_EQ(CurrentProxy(), list[1]);
}

} // namespace
} // namespace sievo
