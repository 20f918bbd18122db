// "Add URL to Blockfile": the entry from the caller, the clipboard or the recent URLs, the
// lists it offers, and the append that OK makes, from a client thread or the tray.
#include "ui_fixture.h"

#include "startup/run_command.h"

#include "config/config_file.h"
#include "filters/blocklist.h"
#include "match/command_hooks.h"
#include "support/tools.h"
#include "ui/add_url_dialog.h"

#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <fstream>
#include <future>

namespace sievo::test {
namespace {

// Checks how a URL loses its scheme, then drives the add-URL dialog over three list files, one of
// them marked noaddurl. The fixture writes the files, loads them through a configuration and
// creates the main window; the tests then compare what the dialog offers and what its buttons
// leave in the files. A client's call runs on a second thread, because it blocks until the dialog
// is answered and the test's own thread must stay free to click. The tray command blocks the
// test's own thread instead, so there a timer does the clicking.
TEST(UrlWithoutScheme, KeepsWhatFollowsASchemeNearTheStart) {
    const std::pair<const char*, const char*> cases[] = {{"http://ads.invalid/x", "ads.invalid/x"},
                                                         {"https://a.invalid", "a.invalid"},
                                                         {"abcdef://late.invalid", "late.invalid"},
                                                         {"abcdefg://too.late", ""},
                                                         {"no scheme at all", ""},
                                                         {"", ""}};
    for (auto [in, out] : cases)
        EXPECT_EQ(UrlWithoutScheme(in), out) << in;
}

class AddUrlTest : public QtFixture {
protected:
    void SetUp() override {
        QtFixture::SetUp();
        InstallBlockListHooks();
        // Each ofstream is a temporary, so it is flushed and closed at the end of its statement,
        // before ReadConfig runs.
        std::ofstream(home.slash() + "ads.txt") << "# ads\nbanner.invalid\n";
        std::ofstream(home.slash() + "seen.txt") << "# noaddurl\nseen.invalid\n";
        std::ofstream(home.slash() + "more.txt") << "# more\nmore.invalid\n";
        std::string cfg = home.slash() + "lists.cfg";
        std::ofstream(cfg) << "[Blocklists]\nList.Ads = " << home.slash()
                           << "ads.txt\nList.Seen = " << home.slash()
                           << "seen.txt\nList.More = " << home.slash() << "more.txt\n\n";
        ASSERT_EQ(ReadConfig(cfg, kFullLoad, IdleWait::NoPrompt), 1);
        // The tests count on the file order: Ads is 0, Seen 1 and More 2.
        ASSERT_EQ(BlockListCount(), 3);
        ASSERT_EQ(ui.CreateMainWindow(), 1);
    }
    void TearDown() override {
        FreeConfigWhenIdle();
        QtFixture::TearDown();
    }
    // Null when no dialog shows before WaitUntil gives up, so callers check the result before
    // using it.
    static AddUrlDialog* OpenDialog() {
        AddUrlDialog* found = nullptr;
        WaitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = dynamic_cast<AddUrlDialog*>(w); d && d->isVisible()) found = d;
            return found != nullptr;
        });
        return found;
    }
    static QStringList Offered(AddUrlDialog* d) {
        QStringList labels;
        for (int i = 0; i < d->Lists()->count(); ++i)
            labels << d->Lists()->itemText(i);
        return labels;
    }
};

TEST_F(AddUrlTest, AClientThreadWaitsWhileTheEntryIsAppendedToTheChosenList) {
    // A future from std::async waits for its thread when it is destroyed, so the call has to end
    // before the test can return.
    auto added =
        std::async(std::launch::async, [] { return HookAddUrlDialog(2, "  popups.invalid/*", nullptr); });
    AddUrlDialog* d = OpenDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Add URL to Blockfile");
    EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
    // The caller's text is shown as given, its two leading blanks included.
    EXPECT_EQ(d->Entry()->currentText(), "  popups.invalid/*");
    // A list that takes added URLs: the noaddurl one is left out.
    EXPECT_EQ(Offered(d), (QStringList{"Ads: ads.txt", "More: more.txt"}));
    // Index 2 counts all the loaded lists, so it means More, although More is only the second of
    // the two offered.
    EXPECT_EQ(d->Lists()->currentText(), "More: more.txt");
    // Still not ready after 100 ms: the calling thread is held for as long as the dialog is
    // unanswered.
    EXPECT_EQ(added.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    d->findChild<QPushButton*>("c1")->click();
    ASSERT_TRUE(
        WaitUntil([&] { return added.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // Nonzero reports an entry added; the test of quitting below gets 0.
    EXPECT_NE(added.get(), 0);
    EXPECT_NE(ReadFile(home.slash() + "more.txt").find("popups.invalid/*"), std::string::npos);
    EXPECT_EQ(ReadFile(home.slash() + "ads.txt").find("popups"), std::string::npos);
}

TEST_F(AddUrlTest, TheTrayEntryPastesTheClipboardAndAnEmptyEntryStaysOpen) {
    struct Case {
        const char* clipboard;
        // A copied URL is shown without its scheme; words without a scheme leave the entry empty.
        const char* shown;
    } cases[] = {{"http://clip.invalid/page.html", "clip.invalid/page.html"}, {"just some words", ""}};
    for (const Case& c : cases) {
        QGuiApplication::clipboard()->setText(c.clipboard);
        QString shown;
        QStringList offered;
        bool stayed = false;
        // Queued before HandleCommand, which returns only after the dialog has closed. What the
        // lambda sees goes into locals that are checked afterwards.
        QTimer::singleShot(0, [&] {
            AddUrlDialog* d = OpenDialog();
            ASSERT_NE(d, nullptr);
            shown = d->Entry()->currentText();
            offered = Offered(d);
            // Blanks alone count as no entry, so c1 must leave the dialog open; c2 then closes it
            // and lets HandleCommand return.
            d->Entry()->setEditText("   ");
            d->findChild<QPushButton*>("c1")->click();
            stayed = d->isVisible();
            d->findChild<QPushButton*>("c2")->click();
        });
        // Menu entry of the noaddurl list: then every list is offered.
        EXPECT_EQ(HandleCommand(kCmdAddUrlFirst + 1), 1);
        EXPECT_EQ(shown.toStdString(), c.shown) << c.clipboard;
        EXPECT_EQ(offered, (QStringList{"Ads: ads.txt", "Seen: seen.txt", "More: more.txt"}));
        EXPECT_TRUE(stayed) << "nothing to add: the dialog stays open";
    }
}

TEST_F(AddUrlTest, QuittingEndsAnOpenDialogWithNothingAdded) {
    auto added = std::async(std::launch::async, [] { return HookAddUrlDialog(0, "x.invalid", nullptr); });
    ASSERT_NE(OpenDialog(), nullptr);
    // Closing the UI has to release the waiting thread; otherwise get() below would never return.
    ui.Close();
    EXPECT_EQ(added.get(), 0);
    EXPECT_EQ(ReadFile(home.slash() + "ads.txt").find("x.invalid"), std::string::npos);
}

} // namespace
} // namespace sievo::test
