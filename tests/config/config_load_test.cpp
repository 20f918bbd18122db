// The load, merge, save and reload flows with their status lines, start-up, and the menu of
// configuration files.

#include "config_fixture.h"

#include "proxy/proxy_hooks.h"

#include <algorithm>

namespace sievo {
namespace {

using ConfigLoad = ConfigTest;

// The second load names a file that was never written, so it returns 0 and the path set by the
// first load has to survive it. The check for a non-empty status list stops the test before back()
// could be called on an empty one.
TEST_F(ConfigLoad, LoadConfigMakesThePathCurrentOnlyOnSuccess) {
    const std::string path = Write("a.cfg", "[Global]\nPort = 9001\n");
    ASSERT_EQ(LoadConfig(path), 1);
    EXPECT_EQ(CurrentConfigPath(), path);
    EXPECT_EQ(LoadConfig(home_.slash() + "missing.cfg"), 0);
    EXPECT_EQ(CurrentConfigPath(), path);
    ASSERT_FALSE(ui_.Statuses().empty());
    EXPECT_EQ(ui_.Statuses().back(), "--- Error reading config file! ---");
}

// An empty path is resolved to default.cfg in the program folder, which SetUp points at home_. The
// current path then holds the resolved name, not the empty string that was passed in.
TEST_F(ConfigLoad, AnEmptyPathLoadsDefaultCfgOfTheProgramFolder) {
    Write("default.cfg", "[Global]\nPort = 9002\n");
    ASSERT_EQ(LoadConfig(""), 1);
    EXPECT_EQ(Port.load(), 9002);
    EXPECT_EQ(CurrentConfigPath(), home_.slash() + "default.cfg");
    EXPECT_EQ(DefaultConfigPath(), home_.slash() + "default.cfg");
}

// No default.cfg is written here, so the load fails. The three values set first stand for
// leftovers that even a failed start-up load must reset: the flags fall back to kSfPriorityBoost
// alone, the port to kDefaultPort and the prefix to empty. The current path stays empty, as SetUp
// left it.
TEST_F(ConfigLoad, AFailedStartUpLoadShowsTheBoxAndRunsWithTheFullLoadValues) {
    SettingsFlags = kSfEnable;
    Port = 1234;
    gApp.UCPrefix = "stale.";
    EXPECT_EQ(LoadStartupConfig(""), 0);
    ASSERT_EQ(ui_.Boxes().size(), 1u);
    // The box text is the fixed error line, a newline, then the resolved path with the system's
    // own message for a missing file.
    EXPECT_EQ(ui_.Boxes()[0].text, std::string(kStartupLoadError) + "\n" + home_.slash() +
                                       "default.cfg: No such file or directory");
    EXPECT_EQ(ui_.Boxes()[0].title, "Sievomat Application Error");
    EXPECT_EQ(SettingsFlags.load(), kSfPriorityBoost);
    EXPECT_EQ(Port.load(), kDefaultPort);
    EXPECT_EQ(gApp.UCPrefix, "");
    EXPECT_EQ(CurrentConfigPath(), "");
}

// The same file is loaded twice: the start-up load leaves the tray alone, the later one applies
// SysTray at once. The last step is a merge of the global section, which also takes effect on the
// icon.
TEST_F(ConfigLoad, AFullLoadAfterStartUpShowsOrRemovesTheTrayIcon) {
    Write("default.cfg", "[Global]\nSysTray = TRUE\n");
    ASSERT_EQ(LoadStartupConfig(""), 1);
    EXPECT_FALSE(ui_.TrayPresent()); // the main window puts it there when it is created
    ASSERT_EQ(LoadConfig(""), 1);
    EXPECT_TRUE(ui_.TrayPresent());
    ASSERT_EQ(ReadConfig(Write("m.cfg", "[Global]\nSysTray = no\n"), kMergeGlobal), 1);
    EXPECT_FALSE(ui_.TrayPresent());
}

// A cancelled dialog is told apart from a failed read although both carry outcome 0: with
// cancelled set, merge picks between the two cancel texts; without it, outcome 0 gives the error
// text.
TEST_F(ConfigLoad, ReportConfigLoadMessages) {
    struct Case {
        int outcome;
        bool merge, cancelled;
        const char* text;
    } cases[] = {
        {0, false, true, "--- Load Canceled ---"},
        {0, true, true, "--- Merge Canceled ---"},
        {1, false, false, "--- New Config File Loaded ---"},
        {1, true, false, "--- Filters Merged ---"},
        {0, true, false, "--- Error reading config file! ---"},
    };
    for (const Case& c : cases) {
        ReportConfigLoad(c.outcome, c.merge, c.cancelled);
        EXPECT_EQ(ui_.Statuses().back(), c.text);
    }
}

// AutoRun alone opens nothing, because SetUp cleared SettingsFlags and the switch is therefore
// off. Exactly one address after the second report shows that the first one left nothing pending.
TEST_F(ConfigLoad, ASuccessfulLoadOpensAutoRunWhenEnabled) {
    gApp.AutoRun = "https://example.org/start";
    ReportConfigLoad(1, false, false);
    EXPECT_TRUE(ui_.Opened().empty());
    SettingsFlags |= kSfEnableAutoRun;
    ReportConfigLoad(1, false, false);
    ASSERT_EQ(ui_.Opened().size(), 1u);
    EXPECT_EQ(ui_.Opened()[0], "https://example.org/start");
}

// Five files are written but four are listed, since notes.txt has neither extension. a.CFG checks
// that the extension is matched regardless of case. Order is fixed only between the two kinds, so
// the label checks accept either file within a kind.
TEST_F(ConfigLoad, TheMenuListsCfgFilesBeforeSvmatFilesAndLoadsByNumber) {
    Write("x1.svmat", "[Global]\nPort = 9011\n");
    Write("b.cfg", "[Global]\nPort = 9012\n");
    Write("x2.svmat", "[Global]\nPort = 9013\n");
    Write("notes.txt", "");
    const std::string a = Write("a.CFG", "[Global]\nPort = 9014\n");
    SetCurrentConfigPath(a);
    std::vector<ConfigMenuItem> items = ConfigFileMenu();
    ASSERT_EQ(items.size(), 4u);
    // Ids run without gaps from kConfigMenuFirstId in list order, which is what lets a menu number
    // be turned back into a file.
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].id, kConfigMenuFirstId + int(i));
        EXPECT_EQ(items[i].path, home_.slash() + items[i].label);
    }
    EXPECT_TRUE(items[0].label.ends_with("CFG") || items[0].label.ends_with("cfg"));
    EXPECT_TRUE(items[1].label.ends_with("cfg") || items[1].label.ends_with("CFG"));
    EXPECT_TRUE(items[2].label.ends_with(".svmat"));
    EXPECT_TRUE(items[3].label.ends_with(".svmat"));

    // Index 2 is the first .svmat entry. Whether that is x1 or x2 is left open, so the expected
    // port is chosen from the label.
    ASSERT_EQ(ConfigFileMenu(kConfigMenuFirstId + 2), 1);
    EXPECT_EQ(CurrentConfigPath(), items[2].path);
    EXPECT_EQ(Port.load(), items[2].label == "x1.svmat" ? 9011 : 9013);
    EXPECT_EQ(ui_.Statuses().back(), "--- New Config File Loaded ---");
    // With four items the last valid number is kConfigMenuFirstId + 3, so this one is just past
    // the end and loads nothing.
    EXPECT_EQ(ConfigFileMenu(kConfigMenuFirstId + 4), 0);
}

// The port tells which copy of the settings is in force. 9022 is saved over the file's 9021, 9023
// exists only in memory, and the reload has to bring back 9022.
TEST_F(ConfigLoad, SaveAndReloadCommands) {
    EXPECT_EQ(RunConfigCommand(kCmdConfigSaveChanges), 0); // no current file yet
    const std::string path = Write("cur.cfg", "[Global]\nPort = 9021\n");
    ASSERT_EQ(LoadConfig(path), 1);
    Port = 9022;
    ASSERT_EQ(RunConfigCommand(kCmdConfigSaveChanges), 1);
    EXPECT_EQ(ui_.Statuses().back(), "--- Changes Saved ---");
    Port = 9023;
    ASSERT_EQ(RunConfigCommand(kCmdConfigReload), 1);
    EXPECT_EQ(ui_.Statuses().back(), "--- Config Reloaded ---");
    EXPECT_EQ(Port.load(), 9022);

    // Saving as default writes the settings in memory, port 9022, to default.cfg. 9024 is never
    // saved, so reloading the default returns to 9022, and default.cfg becomes the current file.
    ASSERT_EQ(RunConfigCommand(kCmdConfigSaveDefault), 1);
    EXPECT_EQ(ui_.Statuses().back(), "--- Default Config File Saved ---");
    Port = 9024;
    ASSERT_EQ(RunConfigCommand(kCmdConfigReloadDefault), 1);
    EXPECT_EQ(ui_.Statuses().back(), "--- Default Config File Reloaded ---");
    EXPECT_EQ(Port.load(), 9022);
    EXPECT_EQ(CurrentConfigPath(), DefaultConfigPath());
}

// The steps build on each other: the unreadable file chosen first stays current through both
// merges, and only the successful save at the end is checked to replace it.
TEST_F(ConfigLoad, DialogFlows) {
    EXPECT_EQ(ConfigLoadChosen(""), 0);
    EXPECT_EQ(ui_.Statuses().back(), "--- Load Canceled ---");
    // A chosen file is current even when it cannot be read.
    const std::string missing = home_.slash() + "nope.cfg";
    EXPECT_EQ(ConfigLoadChosen(missing), 0);
    EXPECT_EQ(CurrentConfigPath(), missing);
    EXPECT_EQ(ui_.Statuses().back(), "--- Error reading config file! ---");

    const std::string m = Write("m.cfg", "[Global]\nPort = 9031\n");
    // A section mask of 0 counts as a cancel even though the path is valid and readable.
    EXPECT_EQ(ConfigMergeChosen(m, 0), 0);
    EXPECT_EQ(ui_.Statuses().back(), "--- Merge Canceled ---");
    ASSERT_EQ(ConfigMergeChosen(m, kMergeGlobal), 1);
    EXPECT_EQ(ui_.Statuses().back(), "--- Filters Merged ---");
    EXPECT_EQ(Port.load(), 9031);
    EXPECT_EQ(CurrentConfigPath(), missing);

    EXPECT_EQ(ConfigSaveAs(""), 0);
    EXPECT_EQ(ui_.Statuses().back(), "--- Save Canceled ---");
    // CON is a reserved device name on Windows; the save must fail for it even though the folder
    // itself is writable.
    EXPECT_EQ(ConfigSaveAs(home_.slash() + "CON"), 0);
    EXPECT_EQ(ui_.Statuses().back(), "--- Error Saving Config File! ---");
    const std::string out = home_.slash() + "out.cfg";
    ASSERT_EQ(ConfigSaveAs(out), 1);
    EXPECT_EQ(ui_.Statuses().back(), "--- Config File Saved ---");
    EXPECT_EQ(CurrentConfigPath(), out);
}

// With one active connection the hook refuses the load by returning 0 and must not raise a box;
// once the count is back at 0 the same call succeeds and makes the path current.
TEST_F(ConfigLoad, LoadsAskedForByUrlNeverPrompt) {
    InstallConfigHooks();
    ASSERT_NE(gProxyHooks.LoadConfig, nullptr);
    const std::string path = Write("u.cfg", "[Global]\nPort = 9041\n");
    gCounters.ActiveConnections = 1;
    EXPECT_EQ(gProxyHooks.LoadConfig(path.c_str()), 0);
    EXPECT_TRUE(ui_.Boxes().empty());
    gCounters.ActiveConnections = 0;
    EXPECT_EQ(gProxyHooks.LoadConfig(path.c_str()), 1);
    EXPECT_EQ(CurrentConfigPath(), path);
}

} // namespace
} // namespace sievo
