// The real proxy in this process filters a page that waits in a prompt: committing the web
// filters meanwhile asks "Filters In Use!", and a page whose filter runs $ADDLSTBOX opens the
// add-URL dialog, whose OK appends the entry to the list file.
#include "ui_fixture.h"

#include "config/config_file.h"
#include "filters/blocklist.h"
#include "filters/filter_install.h"
#include "filters/web_filters.h"
#include "match/web_filters_in_use.h"
#include "proxy/proxy_hooks.h"
#include "proxy/proxy_install.h"
#include "support/origin_server.h"
#include "support/proxy_in_process.h"
#include "support/text_stream.h"
#include "support/tools.h"
#include "ui/add_url_dialog.h"
#include "ui/filter_list_dialog.h"

#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>

#include <fstream>
#include <future>

namespace sievo::test {
namespace {

// Sends pages through the in-process proxy and its filters while the test's thread plays the user
// who answers the prompts. The origin server picks one of two pages by path: one is held by a
// filter's confirm prompt, the other makes a filter open the add-URL dialog. Pages are fetched on
// a second thread, because a reply cannot arrive until the test has answered. The first test
// commits changed web filters while a page is held; the second looks at the list file once its
// page is through.
class FilteringThroughTheProxy : public QtFixture {
protected:
    void SetUp() override {
        QtFixture::SetUp();
        InstallProxyService();
        InstallFilterHooks();
        InstallBlockListHooks();
        std::ofstream(home.slash() + "ads.txt") << "# ads\nbanner.invalid\n";
        std::string cfg = home.slash() + "hold.cfg";
        // The order of the patterns counts: hold becomes row 0 of the filter list and block row 1,
        // the one the commit test cuts.
        std::ofstream(cfg) << "[Global]\nEnable = TRUE\nFilterHTML = TRUE\n\n"
                           << "[Blocklists]\nList.Ads = " << home.slash() << "ads.txt\n\n"
                           << "[Patterns]\nName = \"hold\"\nActive = TRUE\n"
                              "Match = \"secret$CONFIRM(Hold the page?)\"\nReplace = \"public\"\n\n"
                              "Name = \"block\"\nActive = TRUE\n"
                              "Match = \"advert$ADDLSTBOX(Ads,popup.invalid/*,Block it)\"\n\n";
        ASSERT_EQ(ReadConfig(cfg, kFullLoad, IdleWait::NoPrompt), 1);
        proxy = std::make_unique<InProcessProxy>();
        origin = std::make_unique<OriginServer>([](RawConn& c) {
            RawMessage m;
            // Serves request after request on the connection until no further one can be read.
            while (c.ReadRequest(&m)) {
                // Looks at the whole request head, so /ads anywhere in it selects the advert page.
                std::string page = m.head.find("/ads") != std::string::npos ? "<p>an advert</p>\n"
                                                                            : "<p>the secret word</p>\n";
                c.Send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                       std::to_string(page.size()) + "\r\n\r\n" + page);
            }
        });
    }
    // The servers go first, in the reverse order of their creation, so that no page is still being
    // filtered when the configuration is freed. The hook is a global and is cleared for the tests
    // that follow.
    void TearDown() override {
        origin.reset();
        proxy.reset();
        FreeConfigWhenIdle();
        gProxyHooks.FilterPage = nullptr;
        QtFixture::TearDown();
    }
    std::future<RawMessage> Fetch(const char* path) {
        // The request line carries the full URL, the form a client uses towards a proxy.
        std::string request = "GET http://127.0.0.1:" + std::to_string(origin->port()) + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        return std::async(std::launch::async, [this, request] { return proxy->Exchange(request); });
    }
    static bool Ready(std::future<RawMessage>& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    // The filters in force, written out as text, so that comparing two results shows a change in
    // what is written of any of them.
    static std::string Live() {
        return Written([](std::FILE* f) { WriteWebFilters(f); });
    }
    std::unique_ptr<InProcessProxy> proxy;
    std::unique_ptr<OriginServer> origin;
};

TEST_F(FilteringThroughTheProxy, CommitWhileAPageIsFilteredWaitsForIt) {
    auto reply = Fetch("/page.html");
    PromptDialog* held = WaitForPrompt("The Sievomat Asks...");
    ASSERT_NE(held, nullptr);
    // The held page must count as a use of the filters, or the commit would have nothing to ask
    // about.
    ASSERT_GT(WebFiltersInUse(0), 0);
    const std::string before = Live();

    FilterListDialog d(FilterSet::Web);
    d.show();
    d.List()->setCurrentItem(d.List()->topLevelItem(1)); // "block"
    // Changes the dialog's work list only; the filters in force stay the same until OK commits it.
    d.Cut();

    // The prompt opens inside the OK click; a timer answers it from within its own loop.
    std::vector<std::string> steps;
    QTimer poll;
    // The length of steps is the state of this script: each tick makes at most one move, and only
    // when the condition for that move holds.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        PromptDialog* p = OpenPrompt(kFiltersInUseTitle);
        if (!p) return;
        if (steps.empty()) {
            steps.push_back("go back");
            // Ends the first OK click and leaves the list dialog open.
            ButtonOf(p, "&Go Back")->click();
        } else if (steps.size() == 1) {
            steps.push_back("retry while held");
            // The page is still held, so this retry must not get through and the question has to
            // be there again.
            ButtonOf(p, "&Retry")->click();
        } else if (steps.size() == 2 && OpenPrompt(kFiltersInUseTitle) == p && held) {
            steps.push_back("page answered");
            // Yes lets the held page finish; the commit prompt stays open meanwhile.
            ButtonOf(held, "Yes")->click();
            // The answered prompt must not be used again.
            held = nullptr;
        } else if (steps.size() == 3 && Ready(reply)) {
            // Waits for the complete reply, so the filters are free when the last retry is made.
            steps.push_back("retry");
            ButtonOf(p, "&Retry")->click();
        }
    });
    poll.start(10);

    QPushButton* ok = d.findChild<QPushButton*>("c1044");
    // Returns after Go Back, the first step.
    ok->click();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(Live(), before); // going back changes nothing
    // The cut is kept in the work list, so OK can be pressed again without repeating it.
    EXPECT_TRUE(d.Work().changed);

    // This one click lasts through the three remaining steps, both retries included.
    ok->click();
    poll.stop();
    EXPECT_EQ(steps, (std::vector<std::string>{"go back", "retry while held", "page answered", "retry"}));
    EXPECT_FALSE(d.isVisible());
    ASSERT_NE(WebFilterList, nullptr);
    EXPECT_EQ(WebFilterList->name, "hold");
    // Only hold is left, since block was cut.
    EXPECT_EQ(WebFilterList->next, nullptr);
    ASSERT_TRUE(Ready(reply));
    // The held page was finished by its filter, which put public in place of secret.
    EXPECT_NE(reply.get().body.find("the public word"), std::string::npos);
}

TEST_F(FilteringThroughTheProxy, AddListBoxOpensTheDialogAndOkAppendsTheEntry) {
    ASSERT_EQ(ui.CreateMainWindow(), 1); // it gives the command its dialog
    // This path contains /ads, so the origin answers with the advert page.
    auto reply = Fetch("/ads.html");
    AddUrlDialog* found = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* a = dynamic_cast<AddUrlDialog*>(w); a && a->isVisible()) found = a;
        return found != nullptr;
    }));
    // The command's third argument becomes the window title and its second the entry.
    EXPECT_EQ(found->windowTitle(), "Block it");
    EXPECT_EQ(found->Entry()->currentText(), "popup.invalid/*");
    found->findChild<QPushButton*>("c1")->click();
    // The reply waits for the dialog, so the list file is read after the answer has been dealt
    // with.
    ASSERT_TRUE(WaitUntil([&] { return Ready(reply); }));
    std::string list = ReadFile(home.slash() + "ads.txt");
    // The entry that was there before must survive the append.
    EXPECT_NE(list.find("banner.invalid\n"), std::string::npos);
    EXPECT_NE(list.find("popup.invalid/*"), std::string::npos) << list;
}

} // namespace
} // namespace sievo::test
