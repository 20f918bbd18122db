// The main window: switches and bypass, the exit prompt, the close box without a tray, the
// title, drag and drop, the tray picture and the window's commands.
#include "ui_fixture.h"

#include "startup/run_command.h"

#include "config/config_file.h"
#include "config/config_load.h"
#include "core/version.h"
#include "support/tools.h"
#include "ui/tray_icon.h"

#include <QAction>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <fstream>
#include <thread>

namespace sievo::test {
namespace {

// Runs the main window's buttons, menu commands, keys and drops, and checks the settings, the
// title, the tray and the count of quit requests. SetUp() creates the window through the fixture's
// ui object, which records quits and opened help pages instead of leaving the process. Switches
// and window are tied both ways: a click flips a bit in SettingsFlags, and a loaded configuration
// moves the buttons. Prompts and dialogs hold up the command that opens them, so their answers are
// queued on a timer beforehand.
class MainWindowTest : public QtFixture {
protected:
    void SetUp() override {
        QtFixture::SetUp();
        ASSERT_EQ(ui.CreateMainWindow(), 1);
        w = ui.Main();
    }
    QAbstractButton* C(int id) { return w->Control(id); }
    MainWindow* w = nullptr;
};

TEST_F(MainWindowTest, BypassGreysExactlyTheFourFilterSwitches) {
    const int filters[] = {kCmdFilterHtml, kCmdFilterHeadersOut, kCmdFilterHeadersIn, kCmdFreezeGif};
    const int others[] = {kCmdEnableProxy, kCmdBypass, kCmdAbort, kCmdLogWindow};
    // The tray picture while filtering, kept to compare with the one in bypass and the one after
    // it.
    QImage filtering = w->Tray()->Icon()->icon().pixmap(32, 32).toImage();
    for (int id : filters)
        EXPECT_TRUE(C(id)->isEnabled()) << id;
    // Bypass is the opposite of the enable bit: pressing the button clears kSfEnable.
    QTest::mouseClick(C(kCmdBypass), Qt::LeftButton);
    EXPECT_FALSE(SettingsFlags & kSfEnable);
    EXPECT_TRUE(C(kCmdBypass)->isChecked()); // drawn pressed
    int greyed = 0;
    // The names are compared as strings, which follows the numbers as long as they have equal
    // length. Counting over the whole range also catches a greyed button that is in neither list
    // above.
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        greyed += !b->isEnabled() && b->objectName() >= "c1001" && b->objectName() <= "c1008";
    EXPECT_EQ(greyed, 4);
    for (int id : filters)
        EXPECT_FALSE(C(id)->isEnabled()) << id;
    for (int id : others)
        EXPECT_TRUE(C(id)->isEnabled()) << id;
    // The external proxy switch still works in bypass.
    QTest::mouseClick(C(kCmdEnableProxy), Qt::LeftButton);
    EXPECT_TRUE(SettingsFlags & kSfEnableProxy);
    EXPECT_NE(w->Tray()->Icon()->icon().pixmap(32, 32).toImage(), filtering)
        << "the tray picture shows bypass";
    QTest::mouseClick(C(kCmdBypass), Qt::LeftButton);
    for (int id : filters)
        EXPECT_TRUE(C(id)->isEnabled()) << id;
    // The external proxy is still on here, so the equal picture also shows that this switch does
    // not alter it.
    EXPECT_EQ(w->Tray()->Icon()->icon().pixmap(32, 32).toImage(), filtering);
}

TEST_F(MainWindowTest, SwitchesFlipTheirBitsAndEnableSaveButNeverTheExitPrompt) {
    QAction* save = w->Command(kCmdConfigSaveChanges);
    EXPECT_FALSE(save->isEnabled());
    const std::pair<int, uint32_t> switches[] = {{kCmdFilterHtml, kSfFilterHTML},
                                                 {kCmdFilterHeadersOut, kSfFilterHeadersOut},
                                                 {kCmdFilterHeadersIn, kSfFilterHeadersIn},
                                                 {kCmdFreezeGif, kSfFreezeGIF},
                                                 {kCmdEnableProxy, kSfEnableProxy}};
    // Each check is made against the state before the click, so the test does not depend on which
    // switches start on.
    for (auto [id, bit] : switches) {
        bool before = SettingsFlags & bit;
        QTest::mouseClick(C(id), Qt::LeftButton);
        EXPECT_NE(bool(SettingsFlags & bit), before) << id;
        EXPECT_EQ(C(id)->isChecked(), !before) << id;
    }
    // Flipped switches have a mark of their own. It enables saving, but the exit prompt goes by
    // kSfConfigChanged, which stays clear here.
    EXPECT_TRUE(gApp.WinFlags & kWinSwitchesChanged);
    EXPECT_TRUE(save->isEnabled());
    w->Command(kCmdExit)->trigger(); // no prompt: switches alone are not unsaved changes
    EXPECT_EQ(ui.quits.load(), 1);
    EXPECT_EQ(OpenPrompt(), nullptr);
}

TEST_F(MainWindowTest, TheExitPromptAsksAboutChanges) {
    // One row for each button of the prompt: whether the program then quits, and whether the file
    // was written.
    struct Case {
        const char* button;
        int quits;
        bool saved;
    } cases[] = {{"&Don't Quit", 0, false}, {"&Forget Changes", 1, false}, {"&Save Changes", 1, true}};
    std::string cfg = home.slash() + "mine.cfg";
    // The file is written anew in each round, so that a save cannot show up in the next one.
    for (const Case& c : cases) {
        { std::ofstream(cfg) << "[Global]\nEnable = TRUE\n"; }
        SetCurrentConfigPath(cfg);
        ui.quits = 0;
        SettingsFlags |= kSfConfigChanged;
        // This bit is set in memory but absent from the file, so finding "FreezeGIF = TRUE" there
        // later proves that a save took place.
        SettingsFlags |= kSfFreezeGIF;
        QString title, text;
        QStringList buttons;
        // The exit command does not return until the prompt is answered, so the timer reads its
        // texts and presses the button from inside.
        QTimer::singleShot(0, [&] {
            PromptDialog* d = WaitForPrompt(kSavePromptTitle);
            ASSERT_NE(d, nullptr);
            title = d->windowTitle();
            text = d->findChild<QLabel*>("c1081")->text();
            for (auto* b : d->findChildren<QPushButton*>())
                buttons << b->text();
            ButtonOf(d, c.button)->click();
        });
        w->Command(kCmdExit)->trigger();
        EXPECT_EQ(ui.quits.load(), c.quits) << c.button;
        EXPECT_EQ(ReadFile(cfg).find("FreezeGIF = TRUE") != std::string::npos, c.saved) << c.button;
        EXPECT_EQ(text.toStdString(),
                  "Some program settings have changed.\n\nDo you want to save those changes "
                  "to the current configuration file?");
        EXPECT_EQ(buttons, (QStringList{"&Save Changes", "&Forget Changes", "&Don't Quit"}));
        SettingsFlags &= ~kSfConfigChanged;
    }
}

TEST_F(MainWindowTest, WithoutATrayTheWindowStaysShownAndTheCloseBoxExits) {
    // The setting asks for a tray, but none is present, so the window must not hide where nobody
    // could bring it back.
    SettingsFlags |= kSfSysTray;
    w->TraySet(true); // offscreen has no tray host
    EXPECT_FALSE(gApp.WinFlags & kWinTrayPresent);
    EXPECT_TRUE(w->isVisible());
    w->close();
    EXPECT_EQ(ui.quits.load(), 1);
}

TEST_F(MainWindowTest, TitleNamesTheConfigurationAndADroppedFileLoads) {
    std::string cfg = home.slash() + "dropped.svmat";
    { std::ofstream(cfg) << "[Global]\nEnable = TRUE\nFreezeGIF = TRUE\n"; }
    // Clears the other switches, so the freeze bit can only come from the dropped file.
    SettingsFlags = kSfEnable;
    QMimeData data;
    // Of two dropped files the first is loaded; the second is there to show that it does not take
    // over.
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(cfg)), QUrl::fromLocalFile("/tmp/second.cfg")});
    EXPECT_TRUE(w->acceptDrops());
    EXPECT_TRUE(w->OpenDropped(&data));
    EXPECT_EQ(CurrentConfigPath(), cfg);
    EXPECT_TRUE(SettingsFlags & kSfFreezeGIF);
    EXPECT_EQ(w->windowTitle().toStdString(), "The Sievomat - dropped");
    EXPECT_TRUE(C(kCmdFreezeGif)->isChecked());
    // The tip leaves out "The" and the dash. The long title below is cut after 34 characters, with
    // the blank after "for" still in it.
    EXPECT_EQ(TrayTip("The Sievomat - dropped"), "Sievomat dropped");
    EXPECT_EQ(TrayTip("The Sievomat - a name much too long for the tray tip"),
              "Sievomat a name much too long for ");
}

TEST_F(MainWindowTest, AConfigurationLoadedOnAClientThreadShowsItsSwitchesAndTitle) {
    std::string cfg = home.slash() + "by-url.cfg";
    { std::ofstream(cfg) << "[Global]\nEnable = TRUE\nFreezeGIF = TRUE\nEnableProxy = TRUE\n"; }
    SetConfigUiReady(true);
    // The main thread handles no events while it waits in join(), so a load that needed an answer
    // from the window would never finish.
    std::thread client([&] {
        ASSERT_EQ(ReadConfig(cfg, kFullLoad, IdleWait::NoPrompt), 1);
        SetCurrentConfigPath(cfg);
    });
    client.join(); // the load did not wait for this thread's windows
    // The buttons catch up once this thread handles events again, hence the wait.
    EXPECT_TRUE(WaitUntil([&] { return C(kCmdFreezeGif)->isChecked() && C(kCmdEnableProxy)->isChecked(); }));
    // The file does not mention FilterHTML, and a full load leaves it off.
    EXPECT_FALSE(C(kCmdFilterHtml)->isChecked());
    EXPECT_EQ(w->windowTitle().toStdString(), "The Sievomat - by-url");
    SetConfigUiReady(false);
}

TEST_F(MainWindowTest, EveryMenuItemCarriesItsCommandIdAndTheTrayMenuItsFixedPlaces) {
    for (QAction* a : w->findChildren<QAction*>()) {
        // Actions without data stand for no command and are passed over.
        if (a->data().isNull()) continue;
        EXPECT_EQ(a->objectName(), QString("cmd%1").arg(a->data().toInt()));
    }
    const std::pair<int, int> keys[] = {{kCmdConfigLoad, Qt::Key_L},
                                        {kCmdConfigSaveAs, Qt::Key_S},
                                        {kCmdExit, Qt::Key_X},
                                        {kCmdConfigSaveDefault, Qt::Key_D},
                                        {kCmdConfigReloadDefault, Qt::Key_R},
                                        {kCmdConfigMerge, Qt::Key_M},
                                        {kCmdViewFile, Qt::Key_F}};
    for (auto [id, key] : keys) {
        ASSERT_NE(w->Command(id), nullptr) << id;
        EXPECT_EQ(w->Command(id)->shortcut(), QKeySequence(Qt::CTRL | key)) << id;
        // The window scope lets another window use the same keys for itself, as the log does with
        // Ctrl+X.
        EXPECT_EQ(w->Command(id)->shortcutContext(), Qt::WindowShortcut) << id;
    }
    // The menu is filled on demand, so this must come before its actions are read.
    w->FillTrayMenu();
    QList<QAction*> tray = w->TrayMenu()->actions();
    // Stops the test here if the menu is too short, because the places below go up to 15.
    ASSERT_GE(tray.size(), 16);
    EXPECT_EQ(w->TrayMenu()->defaultAction(), tray[0]);
    // These places must hold submenus, so an entry added in front of them breaks the test.
    for (int at : {9, 13, 14, 15})
        EXPECT_NE(tray[at]->menu(), nullptr) << at;
    EXPECT_FALSE(tray[9]->isEnabled()); // no external proxy in use
    for (int id : {kCmdWebFilters, kCmdHeaderFilters, kCmdConfigDialog, kCmdProxyDialog})
        EXPECT_TRUE(C(id)->isEnabled()) << id;
}

TEST_F(MainWindowTest, KeysReachTheCommandsOfTheActiveWindowAndF1ItsHelpPage) {
    // Shortcuts reach the active window only.
    w->show();
    QApplication::setActiveWindow(w);
    QTest::keyClick(w, Qt::Key_F1);
    w->Command(40025)->trigger();
    ASSERT_EQ(ui.OpenLog(), 1);
    QApplication::setActiveWindow(ui.Log());
    QTest::keyClick(ui.Log(), Qt::Key_F1);
    // Ctrl+P pauses the log, which the refused post below confirms.
    QTest::keyClick(ui.Log(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(LogPost("Wwhile paused"), 0);
    QTest::keyClick(ui.Log(), Qt::Key_X, Qt::ControlModifier); // the log's own Ctrl+X: stop logging
    EXPECT_TRUE(WaitUntil([&] { return ui.Log() == nullptr; }));
    // The same keys mean exit in the main window, so a count of 0 shows that they stayed with the
    // log.
    EXPECT_EQ(ui.quits.load(), 0);
    QApplication::setActiveWindow(w);
    QTest::keyClick(w, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(ui.quits.load(), 1);
    // The order follows the steps above: F1 in the main window, the contents command, then F1 in
    // the log.
    EXPECT_EQ(ui.opened, (std::vector<std::string>{home.slash() + "help/Mainscreen.html",
                                                   home.slash() + "help/Contents.html",
                                                   home.slash() + "help/Log.html"}));
}

TEST_F(MainWindowTest, AboutShowsTheProgramsOwnVersion) {
    QString version;
    // The About command returns only after its dialog closes, so the timer finds the dialog, reads
    // the label while it still exists and then closes it.
    QTimer::singleShot(0, [&] {
        QDialog* about = nullptr;
        WaitUntil([&] {
            for (QWidget* t : QApplication::topLevelWidgets())
                if (t->objectName() == "about" && t->isVisible()) about = static_cast<QDialog*>(t);
            return about != nullptr;
        });
        ASSERT_NE(about, nullptr);
        version = about->findChild<QLabel*>("c1169")->text();
        about->accept();
    });
    w->Command(kCmdAbout)->trigger();
    EXPECT_EQ(version.toStdString(), std::string("Version: ") + kVersion);
}

} // namespace
} // namespace sievo::test
