#include "config/config_apply.h"

#include "config/config_gate.h"
#include "config_fixture.h"

#include <arpa/inet.h>

namespace sievo {
namespace {

uint32_t Addr(const char* dotted) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
    return a.s_addr;
}

class ConfigApplyTest : public ConfigTest {
protected:
    // The pages as the dialog opens them.
    ConfigPages Pages() { return ConfigPagesFromSettings(); }
};

TEST_F(ConfigApplyTest, PortAndTimeoutMendedToDefaults) {
    // Port and timeout are mended apart from each other: 65536 is one past the highest port and
    // becomes 8080, while the 5 beside it stays. A huge port falls back to the default, but a huge
    // timeout is held at 1000000.
    struct Case {
        const char* port;
        const char* timeout;
        int want_port;
        int want_timeout;
    } cases[] = {
        {"", "", 8080, 10},       {"0", "0", 8080, 10},    {"3128", "30", 3128, 30},
        {"65535", "1", 65535, 1}, {"65536", "5", 8080, 5}, {"99999999999", "99999999999", 8080, 1000000},
    };
    for (const Case& c : cases) {
        ConfigPages p = Pages();
        p.port = c.port;
        p.timeout = c.timeout;
        ASSERT_EQ(ConfigApply(p), 1) << c.port;
        EXPECT_EQ(Port.load(), c.want_port) << c.port;
        EXPECT_EQ(ConfiguredPort(), c.want_port) << c.port;
        EXPECT_EQ(gApp.ClientTimeout, c.want_timeout) << c.timeout;
    }
}

TEST_F(ConfigApplyTest, PortOverrideKeepsListeningPortButSavesTheNewOne) {
    PortOverride = 9999;
    ConfigPages p = Pages();
    p.port = "3128";
    ASSERT_EQ(ConfigApply(p), 1);
    EXPECT_EQ(Port.load(), 9999);
    EXPECT_EQ(ConfiguredPort(), 3128);
}

TEST_F(ConfigApplyTest, ListenAddressStoredAsTheListenerTakesIt) {
    // want: what the listener is given ("" = 127.0.0.1); nullptr: refused, the old value kept.
    struct Case {
        const char* field;
        const char* want;
    } cases[] = {
        {"", ""},
        {"127.0.0.1", ""},
        {"::1", "::1"},
        {"[::1]", "::1"},
        {"10.0.0.7", "10.0.0.7"},
        {"[fe80::1]", "fe80::1"},
        {"garbage", nullptr},
        {"999.1.1.1", nullptr},
        {"[::1", nullptr},
        {"[127.0.0.1]", nullptr},
        {"[]", nullptr},
    };
    for (const Case& c : cases) {
        gApp.ListenAddress = "192.0.2.1";
        SettingsFlags &= ~(kSfLowHTTP | kSfConfigChanged);
        Port = 3128;
        ConfigPages p = Pages();
        p.listen_address = c.field;
        p.checked |= kSfLowHTTP;
        p.port = "9001";
        ConfigField fault = ConfigField::kBypass;
        const size_t boxes = ui_.Boxes().size();
        if (c.want) {
            ASSERT_EQ(ConfigApply(p, &fault), 1) << c.field;
            EXPECT_EQ(gApp.ListenAddress, c.want) << c.field;
            EXPECT_EQ(fault, ConfigField::kNone) << c.field;
            EXPECT_EQ(Port.load(), 9001) << c.field;
            continue;
        }
        EXPECT_EQ(ConfigApply(p, &fault), 0) << c.field;
        EXPECT_EQ(fault, ConfigField::kListenAddress) << c.field;
        ASSERT_EQ(ui_.Boxes().size(), boxes + 1) << c.field;
        EXPECT_EQ(ui_.Boxes().back().title, kListenAddressErrorTitle);
        EXPECT_EQ(ui_.Boxes().back().text, kListenAddressErrorText + std::string(c.field));
        EXPECT_EQ(gApp.ListenAddress, "192.0.2.1") << c.field;
        EXPECT_TRUE(SettingsFlags & kSfLowHTTP) << c.field; // the switches come first
        EXPECT_EQ(Port.load(), 3128) << c.field;            // the port belongs to the failed step
        EXPECT_FALSE(SettingsFlags & kSfConfigChanged) << c.field;
    }
    gApp.ListenAddress = "::1";
    EXPECT_EQ(Pages().listen_address, "::1");
    gApp.ListenAddress.clear();
    EXPECT_EQ(Pages().listen_address, "127.0.0.1");
}

TEST_F(ConfigApplyTest, SwitchesFollowTheBoxesAndCloseLocalIsInverted) {
    SettingsFlags = kSfEnable | kSfFilterHTML | kSfLowHTTP;
    ConfigPages p = Pages();
    EXPECT_EQ(p.checked, kSfLowHTTP | kSfCloseLocal); // "persist" ticked while CloseLocal is off
    // Both boxes that were ticked are now clear, so kSfLowHTTP goes off and the inverted
    // kSfCloseLocal comes on. kSfEnable and kSfFilterHTML have no box on these pages and must
    // survive.
    p.checked = kSfNoTextures | kSfSysTray | kSfPromiscuous;
    ASSERT_EQ(ConfigApply(p), 1);
    EXPECT_EQ(SettingsFlags.load(), kSfEnable | kSfFilterHTML | kSfNoTextures | kSfSysTray | kSfPromiscuous |
                                        kSfCloseLocal | kSfConfigChanged);
}

TEST_F(ConfigApplyTest, UnchangedPagesChangeNothingButTheMark) {
    SettingsFlags = kSfEnable | kSfCloseLocal | kSfUseSSLeay;
    Port = 3128;
    gApp.ClientTimeout = 25;
    gApp.AutoRun = "/usr/bin/true";
    ASSERT_EQ(SetBypassURL("*.example.com/"), 1);
    gApp.UCPrefix = "px.";
    gApp.AccessLow = Addr("10.0.0.1");
    gApp.AccessHigh = Addr("10.0.0.9");
    // The pages hold port, timeout and addresses as text, so this also proves that these values
    // survive the way to text and back.
    ASSERT_EQ(ConfigApply(Pages()), 1);
    EXPECT_EQ(SettingsFlags.load(), kSfEnable | kSfCloseLocal | kSfUseSSLeay | kSfConfigChanged);
    EXPECT_EQ(Port.load(), 3128);
    EXPECT_EQ(gApp.ClientTimeout, 25);
    EXPECT_EQ(gApp.AutoRun, "/usr/bin/true");
    EXPECT_EQ(gApp.BypassURL, "*.example.com/");
    EXPECT_TRUE(gApp.BypassExpr);
    EXPECT_EQ(gApp.UCPrefix, "px.");
    EXPECT_EQ(gApp.AccessLow, Addr("10.0.0.1"));
    EXPECT_EQ(gApp.AccessHigh, Addr("10.0.0.9"));
}

TEST_F(ConfigApplyTest, AccessRangeSwappedAndBadAddressesMarked) {
    // The ends are ordered as addresses, not by the stored number: on a little-endian machine the
    // first row is stored as 0x0101000A and 0xFF00000A, so a plain compare would not swap it. An
    // unreadable address becomes the high end, whichever box it came from, and two empty boxes
    // give 0 and 0.
    struct Case {
        const char* from;
        const char* to;
        uint32_t low;
        uint32_t high;
    } cases[] = {
        {"10.0.1.1", "10.0.0.255", Addr("10.0.0.255"), Addr("10.0.1.1")},
        {"10.0.0.1", "10.0.0.9", Addr("10.0.0.1"), Addr("10.0.0.9")},
        {"10.0.0.1", "10.0.0", Addr("10.0.0.1"), kBadAccessAddress},
        {"", "192.168.0.1", Addr("192.168.0.1"), kBadAccessAddress},
        {"", "", 0, 0},
    };
    for (const Case& c : cases) {
        ConfigPages p = Pages();
        p.access_from = c.from;
        p.access_to = c.to;
        ASSERT_EQ(ConfigApply(p), 1);
        EXPECT_EQ(gApp.AccessLow, c.low) << c.from << " - " << c.to;
        EXPECT_EQ(gApp.AccessHigh, c.high) << c.from << " - " << c.to;
    }
}

TEST_F(ConfigApplyTest, TextsTakenOnlyWhenModified) {
    gApp.AutoRun = "old";
    ConfigPages p = Pages();
    p.autorun = "new";
    p.prefix = "ignored";
    ASSERT_EQ(ConfigApply(p), 1);
    EXPECT_EQ(gApp.AutoRun, "old");
    EXPECT_EQ(gApp.UCPrefix, "");

    p.autorun_modified = p.prefix_modified = true;
    p.autorun = "";
    // Leading blanks and control characters are dropped only after the text is cut to
    // kUCPrefixFieldMax characters: those three and the four of "pre." use up seven, which leaves
    // kUCPrefixFieldMax - 7 of the x's.
    p.prefix = " \t\x01pre." + std::string(50, 'x');
    ASSERT_EQ(ConfigApply(p), 1);
    EXPECT_EQ(gApp.AutoRun, "");
    EXPECT_EQ(gApp.UCPrefix, "pre." + std::string(kUCPrefixFieldMax - 7, 'x'));
}

TEST_F(ConfigApplyTest, BadBypassKeepsDialogOpenWithEarlierStepsApplied) {
    ASSERT_EQ(SetBypassURL("*.example.com/"), 1);
    ConfigPages p = Pages();
    p.checked |= kSfLowHTTP;
    p.port = "3128";
    p.autorun_modified = true;
    p.autorun = "firefox";
    p.bypass_modified = true;
    p.bypass = "(unbalanced";
    p.prefix_modified = true;
    p.prefix = "later.";
    p.access_from = "10.0.0.1";
    p.access_to = "10.0.0.2";
    ConfigField fault = ConfigField::kNone;
    EXPECT_EQ(ConfigApply(p, &fault), 0);
    EXPECT_EQ(fault, ConfigField::kBypass);
    auto boxes = ui_.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Syntax Error");
    EXPECT_EQ(boxes[0].text, "Error parsing URL bypass match");
    // Before the bypass step: applied.
    EXPECT_TRUE(SettingsFlags & kSfLowHTTP);
    EXPECT_EQ(Port.load(), 3128);
    EXPECT_EQ(gApp.AutoRun, "firefox");
    // The bypass and everything after it: untouched.
    EXPECT_EQ(gApp.BypassURL, "*.example.com/");
    EXPECT_TRUE(gApp.BypassExpr);
    EXPECT_EQ(gApp.UCPrefix, "");
    EXPECT_EQ(gApp.AccessLow, 0u);
    EXPECT_FALSE(SettingsFlags & kSfConfigChanged);

    p.bypass = "*.example.org/";
    ASSERT_EQ(ConfigApply(p), 1);
    EXPECT_EQ(gApp.BypassURL, "*.example.org/");
    EXPECT_TRUE(gApp.BypassExpr);
    EXPECT_EQ(gApp.UCPrefix, "later.");
    p.bypass = "";
    ASSERT_EQ(ConfigApply(p), 1);
    EXPECT_EQ(gApp.BypassURL, "");
    EXPECT_FALSE(gApp.BypassExpr);
}

TEST_F(ConfigApplyTest, BlocklistRowsAppliedBehindTheGate) {
    Write("ads.txt", "ads.example.com\n");
    Write("more.txt", "more.example.com\n");
    ConfigPages p = Pages();
    p.blocklists_changed = true;
    p.blocklists = {{"ads", "..\\ads.txt"}, {"more", home_.slash() + "more.txt"}};
    p.checked |= kSfLowHTTP;

    // Requests being served and the user goes back: nothing at all applied.
    gCounters.ActiveConnections = 1;
    // With changed blocklists the gate comes before the first step, so not even the switches are
    // taken, unlike a bypass or prefix change, which is refused after the port has been set.
    EXPECT_EQ(ConfigApply(p), 0);
    ASSERT_EQ(ui_.Boxes().size(), 1u);
    EXPECT_EQ(ui_.Boxes()[0].title, kIdlePromptTitle);
    EXPECT_EQ(BlockListCount(), 0);
    EXPECT_FALSE(SettingsFlags & kSfLowHTTP);

    gCounters.ActiveConnections = 0;
    ASSERT_EQ(ConfigApply(p), 1);
    for (const char* name : {"ads", "more"}) {
        int i = FindBlockList(name, 0);
        ASSERT_GE(i, 0) << name;
        EXPECT_TRUE(BlockListAt(i)->Has(kBlLoaded)) << name;
    }
    EXPECT_EQ(BlockListAt(FindBlockList("ads", 0))->path, home_.slash() + "ads.txt");
    EXPECT_EQ(Pages().blocklists[0].file.substr(0, 3), "..\\"); // shown shortened again

    // A row deleted in the dialog unloads its list.
    p.blocklists.pop_back();
    ASSERT_EQ(ConfigApply(p), 1);
    // The list keeps its place in the table and FindBlockList still finds it; only its loaded mark
    // goes.
    EXPECT_FALSE(BlockListAt(FindBlockList("more", 0))->Has(kBlLoaded));
    EXPECT_TRUE(BlockListAt(FindBlockList("ads", 0))->Has(kBlLoaded));
}

TEST_F(ConfigApplyTest, BypassAndPrefixWaitForTheGate) {
    gCounters.ActiveConnections = 1;
    ConfigPages p = Pages();
    p.port = "3128";
    p.bypass_modified = true;
    p.bypass = "*.example.org/";
    EXPECT_EQ(ConfigApply(p), 0);
    EXPECT_EQ(Port.load(), 3128);
    EXPECT_EQ(gApp.BypassURL, "");

    // With the bypass mark cleared, the run gets as far as the prefix, which shows that the prefix
    // asks at the gate by itself. Each refusal opens one box, hence two in the end.
    p.bypass_modified = false;
    p.prefix_modified = true;
    p.prefix = "px.";
    EXPECT_EQ(ConfigApply(p), 0);
    EXPECT_EQ(gApp.UCPrefix, "");
    EXPECT_EQ(ui_.Boxes().size(), 2u);
}

} // namespace
} // namespace sievo
