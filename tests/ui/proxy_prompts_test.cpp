// Prompts raised by client threads of the real proxy in this process: a page waits in a
// $CONFIRM until the user clicks, and the certificate prompt's "Allow for Session" is asked
// once per host.
#include "ui_fixture.h"

#include "startup/run_command.h"

#include "config/config_file.h"
#include "e2e/ssl_e2e_fixture.h"
#include "filters/filter_install.h"
#include "proxy/proxy_install.h"
#include "support/origin_server.h"
#include "support/proxy_in_process.h"

#include <QPlainTextEdit>

#include <fstream>
#include <future>

namespace sievo::test {
namespace {

// Runs a real proxy in this process and answers the prompts its client threads raise. In each test
// the request goes out on a std::async thread, while the test thread stays the UI thread and keeps
// the event loop turning to find the prompt and click it; sending from the test thread would block
// the loop that has to show the question. This fixture loads one filter that asks before it
// replaces a word, and CertPromptOnTheDesktop does the same job for certificate prompts over an
// SSL tunnel.
class ConfirmThroughTheProxy : public QtFixture {
protected:
    void SetUp() override {
        QtFixture::SetUp();
        // The proxy service and the filter hooks go in first, then the configuration, and the
        // proxy starts last, so its first client already finds the filter in place.
        InstallProxyService();
        InstallFilterHooks();
        std::string cfg = home.slash() + "confirm.cfg";
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // ReadConfig opens the file.
        std::ofstream(cfg)
            << "[Global]\nEnable = TRUE\nFilterHTML = TRUE\n\n"
               "[Patterns]\nName = \"ask\"\nActive = TRUE\n"
               "Match = \"secret$CONFIRM(Replace the secret word?)\"\nReplace = \"public\"\n\n";
        ASSERT_EQ(ReadConfig(cfg, kFullLoad, IdleWait::NoPrompt), 1);
        proxy = std::make_unique<InProcessProxy>();
    }
    void TearDown() override {
        // The proxy ends first, so that no client thread still uses the filters when the
        // configuration is freed.
        proxy.reset();
        FreeConfigWhenIdle();
        // The hook is a process-wide pointer and would otherwise stay set for the tests that
        // follow.
        gProxyHooks.FilterPage = nullptr;
        QtFixture::TearDown();
    }
    std::unique_ptr<InProcessProxy> proxy;
};

TEST_F(ConfirmThroughTheProxy, ThePageWaitsForTheAnswerAndFollowsIt) {
    const std::string page = "<html><body><p>the secret word</p></body></html>\n";
    // The handler holds page by reference, so page has to be declared before the origin server and
    // outlive it.
    OriginServer origin([&](RawConn& c) {
        RawMessage m;
        while (c.ReadRequest(&m))
            c.Send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                   std::to_string(page.size()) + "\r\n\r\n" + page);
    });
    const std::string request = "GET http://127.0.0.1:" + std::to_string(origin.port()) +
                                "/page.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* click;
        const char* word;
    } cases[] = {{"Yes", "public"}, {"No", "secret"}};
    // Each round sends a fresh request. "Yes" gives "the public word", "No" leaves "the secret
    // word".
    for (const Case& c : cases) {
        auto reply = std::async(std::launch::async, [&] { return proxy->Exchange(request); });
        PromptDialog* d = WaitForPrompt("The Sievomat Asks...");
        ASSERT_NE(d, nullptr) << c.click;
        EXPECT_EQ(d->findChild<QLabel*>("c1081")->text(), "Replace the secret word?");
        // The page is held while the question is open.
        EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << c.click;
        ButtonOf(d, c.click)->click();
        // Polls with a zero timeout inside WaitUntil, so the event loop keeps running while the
        // client thread completes. A plain get() would block the UI thread.
        ASSERT_TRUE(
            WaitUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        RawMessage m = reply.get();
        EXPECT_NE(m.body.find(std::string("the ") + c.word + " word"), std::string::npos)
            << c.click << ": " << m.body;
    }
}

TEST_F(ConfirmThroughTheProxy, AbortWhileAPageWaitsInAPromptKeepsTheWindowsWorking) {
    ASSERT_EQ(ui.CreateMainWindow(), 1);
    const std::string page = "<html><body><p>the secret word</p></body></html>\n";
    OriginServer origin([&](RawConn& c) {
        RawMessage m;
        while (c.ReadRequest(&m))
            c.Send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                   std::to_string(page.size()) + "\r\n\r\n" + page);
    });
    auto reply = std::async(std::launch::async, [&] {
        return proxy->Exchange("GET http://127.0.0.1:" + std::to_string(origin.port()) +
                               "/page.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    });
    ASSERT_NE(WaitForPrompt("The Sievomat Asks..."), nullptr);
    bool status_shown = false, clicked = false;
    // Abort waits for the client threads; meanwhile the windows keep working and the prompt
    // can still be answered.
    QTimer::singleShot(0, [&] {
        // The status is awaited before the answer is given, so it is seen while the client thread
        // is still held by the prompt.
        status_shown = WaitUntil([&] { return ui.Main()->StatusText() == "-- Aborting --"; }, 5000);
        if (PromptDialog* d = OpenPrompt("The Sievomat Asks...")) {
            ButtonOf(d, "No")->click();
            clicked = true;
        }
    });
    HandleCommand(kCmdAbort);
    EXPECT_TRUE(status_shown);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(InProcessProxy::Clients(), 0);
    // Only joins the request; what an aborted exchange delivers is not checked.
    reply.get();
    EXPECT_TRUE(WaitListening(proxy->port(), 5000)) << "the listener starts again";
}

// The tunnel fixture with the Qt desktop in place of the recording one.
class CertPromptOnTheDesktop : public SslTunnelFixture {
protected:
    void SetUp() override {
        SslTunnelFixture::SetUp();
        scope.reset(); // before the new one: its end would undo the new one
        // Assigning to a unique_ptr builds the new object before it deletes the held one, so the
        // reset above cannot be folded into this line.
        scope = std::make_unique<UiScope>(&qt);
    }
    void TearDown() override {
        qt.Close();
        SslTunnelFixture::TearDown();
    }
    TestQtUi qt;
};

TEST_F(CertPromptOnTheDesktop, AllowForSessionIsAskedOncePerHost) {
    // The three fetches run one after another, so the second and third start after the first
    // prompt has been answered.
    auto fetches = std::async(std::launch::async, [&] {
        std::vector<CmdResult> r;
        for (int i = 0; i < 3; ++i) {
            std::string body;
            r.push_back(Curl(Url("self"), OurCa(), &body));
        }
        return r;
    });
    int asked = 0;
    QString detail;
    // The condition does two jobs each time it is evaluated: it answers a prompt if one is open
    // and reports whether all fetches are done. It goes on answering after the first prompt, so a
    // host asked about again raises the count instead of hanging the test.
    bool finished = QTest::qWaitFor(
        [&] {
            if (PromptDialog* d = QtFixture::OpenPrompt("Sievomat SSL certificate verification error")) {
                ++asked;
                if (auto* f = d->findChild<QPlainTextEdit*>("c1165")) detail = f->toPlainText();
                QtFixture::ButtonOf(d, "Allow for Session")->click();
            }
            return fetches.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        },
        60000);
    ASSERT_TRUE(finished);
    for (const CmdResult& r : fetches.get())
        EXPECT_NE(r.out.find("code=200"), std::string::npos) << r.out;
    // Three fetches and one question: the answer to the first covers the other two.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(detail.contains("self-signed certificate")) << detail.toStdString();
}

} // namespace
} // namespace sievo::test
