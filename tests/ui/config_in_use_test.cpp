// A configuration load by URL through the real proxy in this process, while the user edits
// filters: refused with "Config In Use" while a filter editor (or its list) is open, loaded
// once the list is closed.
#include "ui_fixture.h"

#include "config/config_file.h"
#include "config/config_load.h"
#include "filters/info_pages.h"
#include "filters/web_filters.h"
#include "proxy/proxy_install.h"
#include "startup/run_command.h"
#include "support/confirmed_load.h"
#include "support/proxy_in_process.h"

#include <QPushButton>

#include <future>

namespace sievo::test {
namespace {

class ConfigInUseTest : public QtFixture {
protected:
    void SetUp() override {
        QtFixture::SetUp();
        InstallProxyService();
        InstallInfoPages(); // the page that asks to confirm the load
        InstallConfigHooks();
        InstallCommandHooks(); // the busy mark the load looks at
        config =
            home.Write("next.cfg", "[Global]\nEnable = TRUE\nFilterHTML = TRUE\n\n"
                                   "[Patterns]\nName = \"loaded by URL\"\nActive = TRUE\nMatch = \"x\"\n\n");
        ASSERT_EQ(ui.CreateMainWindow(), 1); // it runs the commands that open the lists
        proxy = std::make_unique<InProcessProxy>();
    }
    void TearDown() override {
        proxy.reset();
        FreeConfigWhenIdle();
        QtFixture::TearDown();
    }
    // The load as a browser asks for it (and confirms it), on a thread of its own.
    std::future<std::string> Load() {
        const std::string url = "http://load///" + config.substr(1);
        return std::async(std::launch::async,
                          [this, url] { return ConfirmedLoadRaw([this] { return proxy->Browser(); }, url); });
    }
    static bool Ready(std::future<std::string>& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    static QDialog* Shown(const char* name) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == name && w->isVisible()) return qobject_cast<QDialog*>(w);
        return nullptr;
    }

    std::string config;
    std::unique_ptr<InProcessProxy> proxy;
};

constexpr const char* kInUse = "Config In Use";

TEST_F(ConfigInUseTest, ALoadWaitsUntilTheFilterEditorAndItsListAreClosed) {
    // The steps run from a timer while the list and then its editor hold their own loops.
    std::vector<std::string> replies;
    std::future<std::string> load;
    // Asks for the load, and once its reply came closes the dialog; true then.
    auto load_then_close = [&](QDialog* d) {
        if (!load.valid()) load = Load();
        if (!Ready(load)) return false;
        replies.push_back(load.get());
        d->reject();
        return true;
    };
    int step = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QDialog* list = Shown("c103");
        QDialog* editor = Shown("c109");
        if (step == 0 && list) { // open a new filter's editor from the list
            ++step;
            QTimer::singleShot(0, [list] { list->findChild<QPushButton*>("c1011")->click(); });
        } else if (step == 1 && editor && load_then_close(editor)) {
            ++step;
        } else if (step == 2 && !editor && list && load_then_close(list)) {
            ++step;
        }
    });
    poll.start(10);
    HandleCommand(kCmdWebFilters);
    poll.stop();
    ASSERT_EQ(step, 3);
    ASSERT_EQ(replies.size(), 2u);
    for (const std::string& reply : replies) {
        EXPECT_EQ(reply.rfind("HTTP/1.1 500 ", 0), 0u) << reply;
        EXPECT_NE(reply.find(kInUse), std::string::npos) << reply;
        EXPECT_NE(reply.find("Exit any filter editing dialogs and try again."), std::string::npos) << reply;
    }
    EXPECT_EQ(WebFilterList, nullptr); // nothing was loaded meanwhile

    load = Load();
    ASSERT_TRUE(WaitUntil([&] { return Ready(load); }, 30000));
    const std::string reply = load.get();
    EXPECT_EQ(reply.find(kInUse), std::string::npos) << reply;
    EXPECT_NE(reply.find("New Config Loaded"), std::string::npos) << reply;
    ASSERT_NE(WebFilterList, nullptr);
    EXPECT_EQ(WebFilterList->name, "loaded by URL");
}

} // namespace
} // namespace sievo::test
