#include "upstream/proxy_list_edit.h"

#include "core/settings_flags.h"
#include "proxy_state_fixture.h"

namespace sievo {
namespace {

using ProxySelectorTest = ProxyStateTest;

std::string ListText() {
    std::string out;
    for (const ProxyRef& e : ProxyListSnapshot()->entries) {
        out += FormatProxyEntry(*e);
        if (e->Has(ProxyMarks::New)) out += "+";
        if (e->Has(ProxyMarks::Deleted)) out += "-";
        out += ";";
    }
    return out;
}

TEST_F(ProxySelectorTest, CancelAfterAddingAndRemovingRestoresTheList) {
    auto list = MakeList({"a:1", "b:2"});
    SetCurrentProxy(list[1]);
    SetProxyOptions(ProxyOption::Rotate);
    ProxySelectorSaved saved = ProxySelectorOpen();

    ProxyEditResult first = ProxySelectorAdd("c:3");
    EXPECT_STREQ(first.status, ProxyAddedText);
    EXPECT_EQ(first.colour, ProxyStatusGreen);
    (void)ProxySelectorAdd("d:4");          // checked
    (void)ProxySelectorRemove(first.entry); // checked
    (void)ProxySelectorRemove(list[0]);     // checked
    EXPECT_EQ(ListText(), "a:1-;b:2;d:4+;");
    SetProxyOptions(ProxyOption::Random);
    SetRotateCount(9);

    ProxySelectorCancel(saved);
    EXPECT_EQ(ListText(), "a:1;b:2;");
    EXPECT_EQ(CurrentProxy(), list[1]);
    EXPECT_EQ(ProxyOptions(), ProxyOption::Rotate);
    EXPECT_EQ(RotateCount(), DefaultRotateCount);
}

TEST_F(ProxySelectorTest, AddingARepeatSaysSo) {
    MakeList({"a:1"});
    ProxyEditResult r = ProxySelectorAdd("A:1 another comment");
    EXPECT_EQ(r.entry, nullptr);
    EXPECT_STREQ(r.status, ProxyInListText);
    EXPECT_EQ(r.colour, ProxyStatusYellow);
    EXPECT_EQ(ProxySelectorAdd(":99").entry, nullptr);
    EXPECT_EQ(ProxySelectorAdd(":99").status, nullptr);
}

TEST_F(ProxySelectorTest, ChangingEntries) {
    auto list = MakeList({"a:1", "b:2"});
    // An entry from the file is kept (deleted) for cancel; its new text takes its place.
    ProxyEditResult changed = ProxySelectorChange(list[0], "a:11");
    EXPECT_STREQ(changed.status, ProxyChangedText);
    EXPECT_EQ(ListText(), "a:1-;a:11+;b:2;");
    // Changing the new entry again replaces it.
    changed = ProxySelectorChange(changed.entry, "a:12");
    EXPECT_EQ(ListText(), "a:1-;a:12+;b:2;");
    // A text that does not parse leaves the entry as it was.
    ProxyEditResult failed = ProxySelectorChange(list[1], ":99");
    EXPECT_STREQ(failed.status, ProxyAlterErrorText);
    EXPECT_EQ(failed.entry, list[1]);
    EXPECT_FALSE(list[1]->Has(ProxyMarks::Deleted));
    // An emptied text removes the entry; without a selection the text is added.
    (void)ProxySelectorChange(list[1], "  ");  // checked
    (void)ProxySelectorChange(nullptr, "e:5"); // checked
    EXPECT_EQ(ListText(), "a:1-;a:12+;b:2-;e:5+;");

    SettingsFlags &= ~kSfConfigChanged;
    ProxySelectorApply(changed.entry);
    EXPECT_EQ(ListText(), "a:12;e:5;");
    EXPECT_EQ(CurrentProxy(), changed.entry);
    EXPECT_TRUE(SettingsFlags & kSfConfigChanged);
}

TEST_F(ProxySelectorTest, ClearThenApplyLeavesNoProxy) {
    auto list = MakeList({"a:1", "b:2"});
    SetCurrentProxy(list[0]);
    (void)ProxySelectorAdd("c:3"); // checked
    EXPECT_STREQ(ProxySelectorClear().status, ProxyClearedText);
    EXPECT_EQ(ListText(), "a:1-;b:2-;");
    ProxySelectorApply(list[0]); // a deleted entry cannot become current
    EXPECT_EQ(ListText(), "");
    EXPECT_EQ(CurrentProxy(), nullptr);
    // A client thread that still holds an entry keeps it.
    EXPECT_EQ(list[0]->host, "a");
}

} // namespace
} // namespace sievo
