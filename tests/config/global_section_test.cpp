// The [Global] and [WinSizes] sections: what a full load resets, how keys read, what a save
// leaves out.

#include "config_fixture.h"

#include <arpa/inet.h>

namespace sievo {
namespace {

using GlobalSection = ConfigTest;

TEST_F(GlobalSection, AFileWithOnlyAPortGivesTheFullLoadValues) {
    SettingsFlags = kSfEnable | kSfFilterHTML | kSfConfigChanged | kSfHtmlDebug;
    gApp.ClientTimeout = 30;
    gApp.ServerTimeout = 5;
    gApp.MaxClients = 7;
    gApp.AutoRun = "firefox";
    gApp.AccessLow = 1;
    TexturePaths[0] = "/x/back.bmp";
    WindowSlots[3] = {1, 2, 3, 4};
    ASSERT_EQ(Load("[Global]\nPort = 9090\n"), 1);
    EXPECT_EQ(Port.load(), 9090);
    EXPECT_EQ(SettingsFlags.load(), kSfPriorityBoost | kSfHtmlDebug);
    EXPECT_EQ(gApp.ClientTimeout, 10);
    EXPECT_EQ(gApp.ServerTimeout, 120);
    EXPECT_EQ(gApp.MaxClients, kDefaultMaxClients);
    EXPECT_EQ(gApp.AutoRun, "");
    EXPECT_EQ(gApp.AccessLow, 0u);
    EXPECT_EQ(TexturePaths[0], "");
    EXPECT_EQ(WindowSlots[3].right, 0);
    EXPECT_EQ(ProxyListSnapshot()->entries.size(), 0u);
}

// Words starting with t or y read as on in either case, and so do numbers above zero, so +3 is on
// and -1 is off. The word "on" reads as off. Quotes are removed first. The odd case of the section
// and key names shows that those are matched regardless of case.
TEST_F(GlobalSection, TruthValues) {
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{"yes", true}, {"1", true},   {"True", true},    {"t", true},      {"Y", true},
                 {"+3", true},  {"0", false},  {"no", false},     {"FALSE", false}, {"on", false},
                 {"", false},   {"-1", false}, {"\"TRUE\"", true}};
    for (const Case& c : cases) {
        ASSERT_EQ(Load(std::string("[global]\nENABLE = ") + c.value + "\n"), 1) << c.value;
        EXPECT_EQ((SettingsFlags & kSfEnable) != 0, c.on) << c.value;
    }
}

// A key's index in kSettingsKeyNames is its bit number, so the key at index 3 must give the value
// 8 and nothing else. PriorityBoost is switched off first because its default would add a second
// bit; when it is the key under test, the later line wins.
TEST_F(GlobalSection, EachSwitchKeySetsItsOwnBit) {
    for (int bit = 0; bit < kSettingsKeyCount; ++bit) {
        ASSERT_EQ(
            Load(std::string("[Global]\nPriorityBoost = FALSE\n") + kSettingsKeyNames[bit] + " = TRUE\n"), 1);
        EXPECT_EQ(SettingsFlags.load(), 1u << bit) << kSettingsKeyNames[bit];
    }
}

TEST_F(GlobalSection, ValueKeys) {
    ASSERT_EQ(Load("[Global]\n"
                   "  autorun   =   \"xdg-open \"http://a/\"\"  \n"
                   "UCPrefix = cmd.\n"
                   "ClientTimeout = 25 seconds\n"
                   "MaxCapURL = 7\n"
                   "BypassURL = \"*.example.com/\"\n"
                   "Back.BMP = ..\\tex\\back.bmp\n"
                   "Button.BMP = /abs/button.bmp\n"
                   "AccessRange = 192.168.1.2-192.168.1.40\n"
                   "ListenAddress =  ::1 \n"),
              1);
    EXPECT_EQ(gApp.ListenAddress, "::1");
    EXPECT_EQ(gApp.AutoRun, "xdg-open \"http://a/\"");
    EXPECT_EQ(gApp.UCPrefix, "cmd.");
    EXPECT_EQ(gApp.ClientTimeout, 25);
    EXPECT_EQ(MaxCapURL(), 7);
    EXPECT_EQ(gApp.BypassURL, "*.example.com/");
    EXPECT_NE(gApp.BypassExpr, nullptr);
    EXPECT_EQ(TexturePaths[0], home_.slash() + "tex/back.bmp");
    EXPECT_EQ(TexturePaths[4], "/abs/button.bmp");
    EXPECT_EQ(gApp.AccessLow, inet_addr("192.168.1.2"));
    EXPECT_EQ(gApp.AccessHigh, inet_addr("192.168.1.40"));
}

// Unlike the other settings, MaxCapURL does not fall back to its default when a full load does not
// name it, which is why the fixture's SetUp resets it by hand. The second load leaves it at 3.
TEST_F(GlobalSection, MaxCapURLIsKeptAcrossFullLoadsAndTellsTheList) {
    // Being static, the variable can be used by the lambda without a capture.
    static int told = -1;
    UrlCapacityHook = [](int n) { told = n; };
    ASSERT_EQ(Load("[Global]\nMaxCapURL = 3\n"), 1);
    EXPECT_EQ(told, 3);
    ASSERT_EQ(Load("[Global]\nPort = 8081\n"), 1);
    EXPECT_EQ(MaxCapURL(), 3);
    // SetUp does not touch this hook, so it has to be cleared here or it would stay set for later
    // tests.
    UrlCapacityHook = nullptr;
}

TEST_F(GlobalSection, BadValuesChangeNothingAndAreReported) {
    ListenForDrops();
    ASSERT_EQ(Load("[Global]\nPort = 9001\nAccessRange = 10.0.0.1-10.0.0.9\nListenAddress = ::1\n"), 1);
    ASSERT_EQ(ReadConfig(Write("bad.cfg", "[Global]\nPort = 0\nPort = 70000\nAccessRange = 10.0.0.7\n"
                                          "AccessRange = 10.0.0.1-ten\nBypassURL = [unclosed\n"
                                          "ListenAddress = [::1]\nListenAddress = localhost\n"),
                         kMergeGlobal),
              1);
    EXPECT_EQ(gApp.ListenAddress, "::1");
    EXPECT_EQ(Port.load(), 9001);
    EXPECT_EQ(gApp.AccessLow, inet_addr("10.0.0.1"));
    EXPECT_EQ(gApp.AccessHigh, inet_addr("10.0.0.9"));
    EXPECT_EQ(gApp.BypassURL, "[unclosed");
    EXPECT_EQ(gApp.BypassExpr, nullptr);
    ASSERT_EQ(drops_.size(), 7u);
    EXPECT_EQ(drops_[0], "Global|Port|not a port number from 1 to 65535: 0");
    EXPECT_EQ(drops_[4].rfind("Global|BypassURL|", 0), 0u) << drops_[4];
    EXPECT_EQ(drops_[5], "Global|ListenAddress|not a numeric IPv4 or IPv6 address (no brackets): [::1]");
}

// Texts and switches behave differently in a merge: AutoRun and UCPrefix are emptied because the
// merged file does not name them, while Port and Enable keep their values. The merge also sets
// kSfConfigChanged, which a full load clears.
TEST_F(GlobalSection, MergingGlobalReplacesTextsButKeepsWhatTheFileDoesNotName) {
    ASSERT_EQ(Load("[Global]\nPort = 9100\nAutoRun = \"prog\"\nUCPrefix = x.\nEnable = TRUE\n"), 1);
    ASSERT_EQ(ReadConfig(Write("m.cfg", "[Global]\nFilterHTML = yes\n"), kMergeGlobal), 1);
    EXPECT_EQ(gApp.AutoRun, "");
    EXPECT_EQ(gApp.UCPrefix, "");
    EXPECT_EQ(Port.load(), 9100);
    EXPECT_TRUE(SettingsFlags & kSfEnable);
    EXPECT_TRUE(SettingsFlags & kSfFilterHTML);
    EXPECT_TRUE(SettingsFlags & kSfConfigChanged);
}

// The mask holds only kMergeProxies, so the file's [Global] section is skipped: the port stays at
// its default, not 1234, and AutoRun is not emptied.
TEST_F(GlobalSection, AMergeWithoutGlobalLeavesItsTexts) {
    ASSERT_EQ(Load("[Global]\nAutoRun = \"prog\"\n"), 1);
    ASSERT_EQ(ReadConfig(Write("m.cfg", "[Global]\nPort = 1234\n[Proxies]\n"), kMergeProxies), 1);
    EXPECT_EQ(gApp.AutoRun, "prog");
    EXPECT_EQ(Port.load(), kDefaultPort);
}

TEST_F(GlobalSection, TheSavedFileLeavesOutDefaultsAndOffSwitchesOfTheOptionalKind) {
    ASSERT_EQ(Load("[Global]\nEnable = TRUE\nClientTimeout = 10\nServerTimeout = 120\nMaxClients = 2048\n"
                   "ListenAddress = 127.0.0.1\n"),
              1);
    std::string saved = Save();
    for (const char* key : {"ClientTimeout", "ServerTimeout", "MaxClients", "ListenAddress"})
        EXPECT_EQ(saved.find(key), std::string::npos) << key;
    for (const char* key : {"Promiscuous", "LowHTTP", "NoCmdURL", "CloseLocal", "AccessRange", "AutoRun"})
        EXPECT_EQ(saved.find(std::string("\n") + key + " ="), std::string::npos) << key;
    EXPECT_NE(saved.find("[Global]\nEnable = TRUE\nFreezeGIF = FALSE\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("PriorityBoost = TRUE\nPort = 8080\nMaxCapURL = 100\n\n"), std::string::npos)
        << saved;

    ASSERT_EQ(Load("[Global]\nPromiscuous = TRUE\nClientTimeout = 11\nAccessRange = 10.1.2.3-10.1.2.250\n"),
              1);
    saved = Save();
    EXPECT_NE(saved.find("Promiscuous = TRUE\n"), std::string::npos);
    EXPECT_NE(saved.find("ClientTimeout = 11\n"), std::string::npos);
    EXPECT_NE(saved.find("AccessRange = 10.1.2.3-10.1.2.250\n"), std::string::npos) << saved;
}

TEST_F(GlobalSection, ATextureInsideTheProgramFolderIsWrittenRelativeAndReadsBackTheSame) {
    const std::string path = home_.slash() + "tex/face1.bmp";
    ASSERT_EQ(Load("[Global]\nFace1.BMP = \"" + path + "\"\nFace2.BMP = /elsewhere/f2.bmp\n"), 1);
    std::string saved = Save();
    EXPECT_NE(saved.find("Face1.BMP = \"..\\tex/face1.bmp\"\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Face2.BMP = \"/elsewhere/f2.bmp\"\n"), std::string::npos) << saved;
    ASSERT_EQ(ReadConfig(home_.slash() + "saved.cfg", kFullLoad), 1);
    EXPECT_EQ(TexturePaths[2], path);
}

// The override is set before the load, which then puts 18080 into Port. The 9200 from the file
// must be remembered separately, or a save would write the override into the configuration.
TEST_F(GlobalSection, PortOverrideWinsButTheSaveKeepsTheConfiguredPort) {
    PortOverride = 18080;
    ASSERT_EQ(Load("[Global]\nPort = 9200\n"), 1);
    EXPECT_EQ(Port.load(), 18080);
    EXPECT_NE(Save().find("Port = 9200\n"), std::string::npos);
}

// Slot numbers may be written without the leading zero, and other separators than the colon are
// accepted. Win.09 has a positive right edge, so it would be saved had it been taken in; its
// absence shows that slot numbers end at 8.
TEST_F(GlobalSection, WinSizes) {
    ASSERT_EQ(Load("[WinSizes]\n"
                   "Win.00 = 10:20:300:400\n"
                   "win.8 = -1200:-5:-100:600\n"
                   "Win.09 = 1:2:3:4\n"
                   "Win.03 = 5,6;7/8\n"
                   "Win.04 = :2:3:4\n"
                   "Window = 1:1:1:1\n"),
              1);
    EXPECT_EQ(WindowSlots[0].left, 10);
    EXPECT_EQ(WindowSlots[0].bottom, 400);
    EXPECT_EQ(WindowSlots[8].left, -1200);
    EXPECT_EQ(WindowSlots[8].top, -5);
    EXPECT_EQ(WindowSlots[8].right, -100);
    EXPECT_EQ(WindowSlots[3].right, 7);
    // A missing number reads as -1, and the numbers after it keep their places, so the right edge
    // is still 3.
    EXPECT_EQ(WindowSlots[4].left, -1);
    EXPECT_EQ(WindowSlots[4].right, 3);
    std::string saved = Save();
    // Slot 8 has no positive right edge: not written.
    EXPECT_NE(saved.find("[WinSizes]\nWin.00 = 10:20:300:400\nWin.03 = 5:6:7:8\nWin.04 = -1:2:3:4\n\n"),
              std::string::npos)
        << saved;
}

// Even a merge of all sections passes over [WinSizes], so the right edge stays 50 and does not
// become 90.
TEST_F(GlobalSection, WinSizesAreReadOnlyByAFullLoad) {
    WindowSlots[1] = {1, 1, 50, 50};
    ASSERT_EQ(ReadConfig(Write("m.cfg", "[WinSizes]\nWin.01 = 2:2:90:90\n"), kMergeAllSections), 1);
    EXPECT_EQ(WindowSlots[1].right, 50);
}

} // namespace
} // namespace sievo
