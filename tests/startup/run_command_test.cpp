// Every command id through the one dispatcher, without a display: what it changes, what it
// asks of the desktop, and what it opens.
#include "startup/run_command.h"

#include "config/config_load.h"
#include "core/app_state.h"
#include "filters/blocklist.h"
#include "match/command_hooks.h"
#include "platform/posix.h"
#include "platform/program_folder.h"
#include "proxy/listener.h"
#include "proxy/proxy_hooks.h"
#include "support/free_port.h"
#include "support/recording_ui.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace sievo {
namespace {

using test::RecordingUi;

std::vector<std::string> gAsked; // what the commands asked of the desktop, in order
// An empty path stands for a dialog the user cancelled, as in the case that expects "--- Load
// Canceled ---".
std::string gChosen;             // the path the file dialogs answer

// Window requests go into the same list as the dialog hooks, so one comparison checks both the
// request and its place before "refresh".
struct ShowingUi : RecordingUi {
    void ShowMainWindow() override { gAsked.push_back("show"); }
};

// Commands work on process-wide state: settings, flags, hooks and the current config path. SetUp
// gives every test the same start and TearDown undoes it. gtest builds a new fixture for each
// test, so the config folder is fresh too.
class RunCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetUi(&ui);
        // Help pages are looked up under this folder, which is why the tests expect paths below
        // home.
        SetProgramFolder(home.slash());
        gApp = AppState{};
        SettingsFlags = kSfEnable | kSfFilterHTML;
        Port = test::FreePort();
        gAsked.clear();
        // default.cfg holds the same two switches as SettingsFlags above. Only other.cfg turns
        // FreezeGIF on, so that bit appearing later shows that other.cfg was really read.
        std::ofstream(home.slash() + "default.cfg") << "[Global]\nEnable = TRUE\nFilterHTML = TRUE\n";
        std::ofstream(home.slash() + "other.cfg") << "[Global]\nEnable = TRUE\nFreezeGIF = TRUE\n";
        SetCurrentConfigPath(home.slash() + "default.cfg");
        SetConfigUiReady(false);
        gCommandUi = CommandUi{};
        gCommandUi.choose_file = [](CommandUi::FileDialog kind) {
            // The dialog kind is recorded as its number: "file 0" when loading, "file 1" when
            // saving under a new name, "file 2" when viewing a file.
            gAsked.push_back("file " + std::to_string(int(kind)));
            return gChosen;
        };
        gCommandUi.choose_merge = [](std::string* path, uint32_t* sections) {
            gAsked.push_back("merge");
            *path = gChosen;
            *sections = kMergePatterns;
            return true;
        };
        // CommandRunning() is sampled inside the hook, so the recorded text tells whether the
        // command still counted as running when the log was opened.
        gCommandUi.open_log = [] { gAsked.push_back(CommandRunning() ? "log while busy" : "log"); };
        gCommandUi.about_box = [] { gAsked.push_back("about"); };
        gCommandUi.exit = [] { gAsked.push_back("exit"); };
        gCommandUi.refresh = [] { gAsked.push_back("refresh"); };
        gCommandUi.after_auto_run = [] { gAsked.push_back("after autorun"); };
        gCommandUi.open_dialog = [](int id) { gAsked.push_back("dialog " + std::to_string(id)); };
        // This hook lives in gCommandHooks rather than gCommandUi, so TearDown has to clear it
        // separately.
        gCommandHooks.add_url_dialog = [](int list, const char*, const char*) {
            gAsked.push_back("add url " + std::to_string(list));
            return 0;
        };
    }
    void TearDown() override {
        gCommandUi = CommandUi{};
        gCommandHooks.add_url_dialog = nullptr;
        // ui is a member of the fixture and dies with it, so the global pointer must be dropped
        // first.
        SetUi(nullptr);
        SettingsFlags = 0;
        gApp = AppState{};
        SetCurrentConfigPath("");
    }
    // Matches a whole status line anywhere in the recorded ones, so other lines may come before or
    // after it.
    bool StatusShown(const std::string& text) {
        for (const std::string& s : ui.Statuses())
            if (s == text) return true;
        return false;
    }
    bool Opened(const std::string& name) {
        for (const std::string& s : ui.Opened())
            if (s == name) return true;
        return false;
    }
    test::TempDir home;
    ShowingUi ui;
};

TEST_F(RunCommandTest, SwitchesFlipTheirBitAndMarkTheSwitchesChanged) {
    const std::pair<int, uint32_t> cases[] = {
        {kCmdFilterHtml, kSfFilterHTML},           {kCmdFilterHeadersOut, kSfFilterHeadersOut},
        {kCmdFilterHeadersIn, kSfFilterHeadersIn}, {kCmdFreezeGif, kSfFreezeGIF},
        {kCmdEnableProxy, kSfEnableProxy},         {kCmdBypass, kSfEnable}};
    for (auto [id, bit] : cases) {
        uint32_t before = SettingsFlags;
        // Cleared on each round, or the mark left by an earlier switch would satisfy the check for
        // the next one.
        gApp.WinFlags = 0;
        EXPECT_EQ(RunCommand(id), 1) << id;
        // XOR leaves just the bits that changed, so this holds whether the switch went on or off,
        // and fails if a second bit moved. FilterHTML starts on and goes off; FreezeGIF starts off
        // and goes on.
        EXPECT_EQ(SettingsFlags ^ before, bit) << id;
        EXPECT_EQ((gApp.WinFlags & kWinSwitchesChanged) != 0, id != kCmdBypass) << id;
    }
    // Bypass with the tray on changes the tray picture.
    SettingsFlags |= kSfSysTray;
    // The loop left kSfEnable off, so this second bypass turns it on again.
    RunCommand(kCmdBypass);
    EXPECT_TRUE(ui.TrayPresent());
}

TEST_F(RunCommandTest, EveryCommandDoesItsOneThing) {
    const std::string other = home.slash() + "other.cfg";
    const std::string saved = home.slash() + "saved.cfg";
    struct Case {
        int id;
        std::string chosen; // what a file dialog answers
        std::string asked;  // what the desktop was asked, "" for nothing
        std::string status; // the status line shown, "" for none looked at
        std::string opened; // what was opened, "" for none looked at
        std::function<bool()> holds = nullptr;
    } cases[] = {
        {kCmdLogWindow, "", "log while busy", "", ""},
        {kCmdWebFilters, "", "dialog 1014", "", ""},
        {kCmdHeaderFilters, "", "dialog 1015", "", ""},
        {kCmdConfigDialog, "", "dialog 1016", "", ""},
        {kCmdProxyDialog, "", "dialog 1017", "", ""},
        {kCmdConfigLoad, other, "file 0", "--- New Config File Loaded ---", "",
         [&] { return CurrentConfigPath() == other && (SettingsFlags & kSfFreezeGIF); }},
        {kCmdConfigLoad, "", "file 0", "--- Load Canceled ---", ""},
        {kCmdConfigSaveAs, saved, "file 1", "--- Config File Saved ---", "",
         [&] {
             // Saving under a new name must write the file and also make it the current config.
             return test::ReadFile(saved).find("[Global]") != std::string::npos &&
                    CurrentConfigPath() == saved;
         }},
        {kCmdExit, "", "exit", "", ""},
        {kCmdConfigSaveDefault, "", "", "--- Default Config File Saved ---", ""},
        {kCmdAbout, "", "about", "", ""},
        {kCmdConfigReloadDefault, "", "", "--- Default Config File Reloaded ---", "",
         [] { return !(gApp.WinFlags & kWinSwitchesChanged); }},
        {kCmdConfigSaveChanges, "", "", "--- Changes Saved ---", ""},
        {kCmdConfigReload, "", "", "--- Config Reloaded ---", ""},
        {kCmdHelp, "", "", "", "help/Contents.html"},
        {kCmdShowWindow, "", "show", "", ""},
        {kCmdConfigMerge, other, "merge", "--- Filters Merged ---", ""},
        {kCmdViewFile, "/tmp/a b.htm", "file 2", "", "http://file//tmp/a%20b.htm"},
        {kCmdViewFile, "", "file 2", "", ""},
        {kCmdMakerPage, "", "", "", kMakerPage},
        {kCmdMakerMail, "", "", "", kMakerMail},
        {kCmdInfoPage, "", "", "", "http://sievomat.invalid/.pinfo/"},
        {kCmdReloadLists, "", "", "", ""},
        {kCmdProxyFirst + 3, "", "", "", ""},
        {kCmdAddUrlFirst + 7, "", "add url 7", "", ""},
        {kCmdEditListFirst, "", "", "", ""},
        {kConfigMenuFirstId, "", "", "--- New Config File Loaded ---", ""},
    };
    for (const Case& c : cases) {
        // Earlier cases move the current path to other.cfg or saved.cfg; each case must start from
        // default.cfg again.
        SetCurrentConfigPath(home.slash() + "default.cfg");
        // Set beforehand so that the reload of the default config can be seen to clear it. The
        // assignment also drops every other window flag.
        gApp.WinFlags = kWinSwitchesChanged;
        gAsked.clear();
        ui.statuses.clear();
        ui.opened.clear();
        gChosen = c.chosen;
        const uint32_t flags = SettingsFlags;
        EXPECT_EQ(HandleCommand(c.id), 1) << c.id;
        std::vector<std::string> want;
        if (!c.asked.empty()) want.push_back(c.asked);
        // HandleCommand ends with a refresh even when the command asked for nothing else. The
        // lists are compared whole, so the add-URL case must give exactly "add url 7", "refresh".
        want.push_back("refresh");
        EXPECT_EQ(gAsked, want) << c.id;
        if (!c.status.empty()) {
            EXPECT_TRUE(StatusShown(c.status)) << c.id << " wants " << c.status;
        }
        if (!c.opened.empty()) {
            // The help page is opened by a longer path, so the end of the last opened name may
            // match instead of the whole name.
            bool found = Opened(c.opened) || (!ui.Opened().empty() && ui.Opened().back().ends_with(c.opened));
            EXPECT_TRUE(found) << c.id << " wants " << c.opened;
        } else if (c.id != kCmdHelp) {
            // An empty opened field is checked as well: such a command must open nothing.
            EXPECT_TRUE(ui.Opened().empty()) << c.id;
        }
        if (c.holds) {
            EXPECT_TRUE(c.holds()) << c.id;
        }
        EXPECT_FALSE(gApp.WinFlags & kWinBusy) << c.id;
        // These five read a config and may change the switches; every other command in the table
        // must leave them as they were.
        if (c.id != kCmdConfigLoad && c.id != kConfigMenuFirstId && c.id != kCmdConfigReloadDefault &&
            c.id != kCmdConfigReload && c.id != kCmdConfigMerge) {
            EXPECT_EQ(SettingsFlags, flags) << c.id;
        }
    }
}

TEST_F(RunCommandTest, AutoRunStartsItsEntryAndHidesOnlyIntoATray) {
    gApp.AutoRun = "http://autorun.invalid/";
    for (bool tray : {false, true}) {
        gAsked.clear();
        ui.opened.clear();
        gApp.WinFlags = tray ? kWinTrayPresent : 0;
        HandleCommand(kCmdAutoRun);
        EXPECT_TRUE(Opened("http://autorun.invalid/")) << tray;
        // With a tray, the after-autorun hook runs before the refresh; without one it must not run
        // at all.
        std::vector<std::string> want =
            tray ? std::vector<std::string>{"after autorun", "refresh"} : std::vector<std::string>{"refresh"};
        EXPECT_EQ(gAsked, want) << tray;
    }
}

TEST_F(RunCommandTest, AbortKillsConnectionsAndListensAgain) {
    (void)ListenerStart(Port.load()); // setup
    HandleCommand(kCmdAbort);
    EXPECT_TRUE(StatusShown("-- Aborting --"));
    EXPECT_TRUE(test::WaitListening(Port.load(), 5000));
    // Abort has started a listener again, so the test must stop it itself before the fixture goes
    // away.
    KillConnections(false);
    // The listener may still be about to show its status: this test's desktop must outlive it.
    for (int i = 0; i < 1000 && ListenerStatus() != kListenerEnded; ++i)
        SleepMs(5);
    // The wait above gives up after 1000 sleeps of 5 ms, so this tells a listener that ended from
    // one that is still running.
    EXPECT_EQ(ListenerStatus(), kListenerEnded);
}

TEST_F(RunCommandTest, UnknownIdsDoNothingAndTheBusyHookFollowsTheCommand) {
    for (int id : {0, 1006, 40007, 5999, 10000}) {
        gAsked.clear();
        // RunCommand is called directly because HandleCommand would add its refresh and gAsked
        // would not stay empty.
        EXPECT_EQ(RunCommand(id), 0) << id;
        EXPECT_TRUE(gAsked.empty()) << id;
    }
    InstallCommandHooks();
    // Must stop the test on failure, since the next line calls through the pointer.
    ASSERT_NE(gProxyHooks.MainWindowBusy, nullptr);
    EXPECT_EQ(gProxyHooks.MainWindowBusy(), 0);
    static int seen;
    // Static so that the lambda can use it without a capture, and set apart from its declaration
    // because a static is initialised only once per process. The -1 shows if the hook never ran.
    seen = -1;
    gCommandUi.open_log = [] { seen = gProxyHooks.MainWindowBusy(); };
    HandleCommand(kCmdLogWindow);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(gProxyHooks.MainWindowBusy(), 0);
}

TEST_F(RunCommandTest, HelpTitleAndTip) {
    EXPECT_EQ(HelpPagePath("Log"), home.slash() + "help/Log.html");
    EXPECT_EQ(HelpPagePath(""), home.slash() + "help/Contents.html");
    // The title drops the folder and the extension, leaving "My Filters"; the tray tip then also
    // loses "The" and the dash.
    SetCurrentConfigPath("/home/u/My Filters.svmat");
    EXPECT_EQ(MainTitle(), "The Sievomat - My Filters");
    EXPECT_EQ(TrayTip(MainTitle()), "Sievomat My Filters");
}

} // namespace
} // namespace sievo
