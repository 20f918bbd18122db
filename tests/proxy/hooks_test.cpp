// The points where later subsystems join the request cycle: header filters, page filters,
// redirects and jumps, and the guard around a filter that fails.

#include "core/session.h"
#include "core/settings_flags.h"
#include "proxy/proxy_hooks.h"
#include "proxy/reply.h"
#include "proxy/url_parse.h"
#include "support/log_capture.h"
#include "support/origin_server.h"
#include "support/proxy_in_process.h"
#include "support/recording_ui.h"
#include "support/temp_dir.h"
#include "transport/stage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace sievo {
namespace {

using test::OriginServer;
using test::RawConn;
using test::RawMessage;

// What the test asks of the fake filters and what they report back. The filters run on the proxy's
// threads, so the counters are atomic; the plain fields are set by the test before it sends the
// request that reads them.
struct Seen {
    std::atomic<int> request_filters{0}, reply_filters{0}, pages{0};
    std::atomic<int> page_kind{-1};
    std::string redirect_to; // the reply filter sends the request here once
    bool jump = false;       // the request filter answers with a redirect
    bool kill = false;       // the request filter kills the request
    bool fail = false;       // the reply filter raises
    bool fail_page = false;  // the page filter raises after some output
};
// The filters are free functions without an object, so they find the running test's state through
// this pointer. It is valid only between SetUp and TearDown.
Seen* seen = nullptr;

// Serves both directions: which tells request headers, on the browser's connection, from reply
// headers, on the server's. Returning 1 for a request kills it; 0 lets it go on.
int FakeFilterHeaders(Conn& conn, Session& s, int which) {
    if (which == kFilterRequestHeaders) {
        EXPECT_TRUE(conn.Has(ConnFlags::BrowserSide));
        seen->request_filters++;
        // The last argument chooses the kind of redirect: true answers the browser with a 302,
        // false makes the proxy fetch the new target itself.
        if (seen->jump) (void)RewriteRequest(s, "http://elsewhere.invalid/moved", true); // checked
        return seen->kill ? 1 : 0;
    }
    EXPECT_EQ(which, kFilterReplyHeaders);
    EXPECT_FALSE(conn.Has(ConnFlags::BrowserSide));
    seen->reply_filters++;
    if (seen->fail) throw std::runtime_error("filter fault");
    if (!seen->redirect_to.empty()) {
        std::string to;
        // The swap empties redirect_to, so the redirect happens once. Otherwise the reply from the
        // new target would be redirected again.
        to.swap(seen->redirect_to);
        (void)RewriteRequest(s, to.c_str(), false); // checked
    }
    return 0;
}

// Reads the whole body and writes only its size, so a test can tell that the filter ran and how
// much it was given: ten bytes become "<filtered 10>".
int FakeFilterPage(Conn& remote, Conn& browser) {
    seen->pages++;
    seen->page_kind = remote.content_kind;
    // The output is flushed before the throw, so the browser already holds part of the page when
    // the filter fails.
    if (seen->fail_page) {
        (void)ChainWrite(browser, "partial", 7); // checked
        (void)ChainFlush(browser);               // checked
        throw std::runtime_error("page filter fault");
    }
    char buf[512];
    int n, total = 0;
    while ((n = ChainRead(remote, buf, sizeof buf)) > 0)
        total += n;
    const std::string out = "<filtered " + std::to_string(total) + ">";
    (void)ChainWrite(browser, out.data(), int(out.size())); // checked
    return 1;
}

class HooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be set before any request is sent, because the filters use it without a check.
        seen = &state;
        SettingsFlags = kSfEnable | kSfFilterHTML | kSfFilterHeadersOut | kSfFilterHeadersIn;
        gProxyHooks.FilterHeaders = FakeFilterHeaders;
        gProxyHooks.FilterPage = FakeFilterPage;
    }
    void TearDown() override {
        // The proxy goes first, while the hooks and seen are still in place; a request still
        // running would otherwise meet a null pointer.
        proxy.reset();
        gProxyHooks = ProxyHooks();
        SettingsFlags = 0;
        seen = nullptr;
    }
    RawMessage Exchange(const std::string& request) { return proxy->Exchange(request); }
    static std::string Get(int port, const std::string& path) {
        return "GET http://127.0.0.1:" + std::to_string(port) + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }
    static OriginServer::Handler Reply(std::string type, std::string status = "200 OK") {
        // The strings are captured by value because the handler runs after Reply has returned. It
        // answers every request on a connection until reading or sending fails.
        return [type, status](RawConn& c) {
            RawMessage m;
            while (c.ReadRequest(&m))
                if (!c.Send("HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                            "\r\nContent-Length: 10\r\n\r\n0123456789"))
                    return;
        };
    }

    Seen state;
    test::LogCapture log;
    std::unique_ptr<test::InProcessProxy> proxy = std::make_unique<test::InProcessProxy>();
};

TEST_F(HooksTest, PagesOfFilterableKindsGoThroughThePageFilter) {
    struct {
        const char* type;
        const char* status;
        const char* path;
        bool filtered;
    } cases[] = {
        {"text/html; charset=utf-8", "200 OK", "/a", true},
        {"TEXT/HTML", "200 OK", "/b", true},
        {"text/css", "200 OK", "/c", true},
        {"text/plain", "200 OK", "/d", false},
        {"text/html", "302 Found", "/e", false},
        {"image/gif", "200 OK", "/f.gif", false}, // FreezeGIF is off: NoFreeze
        {"text/html", "200 OK", "/g", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.status);
        OriginServer origin(Reply(c.type, c.status));
        // The counter runs on through all the cases, so each one looks at the difference.
        const int before = state.pages;
        RawMessage m = Exchange(Get(origin.port(), c.path));
        EXPECT_EQ(state.pages - before, c.filtered ? 1 : 0);
        if (c.filtered) {
            EXPECT_EQ(m.body, "<filtered 10>");
            // The filter changes the size of the page, so the server's length is dropped and the
            // body goes out chunked.
            EXPECT_FALSE(m.Has("Content-Length"));
            EXPECT_EQ(m.Header("Transfer-Encoding"), "chunked");
        } else {
            EXPECT_EQ(m.body, "0123456789");
            EXPECT_EQ(m.Header("Content-Length"), "10");
        }
    }
    // page_kind keeps the value of the last page filtered, so this relies on the table ending with
    // a filtered HTML page.
    EXPECT_EQ(state.page_kind, kKindHtml);
    // The header filters run for all seven cases, including the three whose body passes by the
    // page filter.
    EXPECT_EQ(state.request_filters, 7);
    EXPECT_EQ(state.reply_filters, 7);
}

TEST_F(HooksTest, BypassRulesKeepEveryFilterAway) {
    OriginServer origin(Reply("text/html"));
    // The prefix in front of the host turns the filters off for this one request; the origin is
    // still reached under the address after it.
    const std::string bypass =
        "GET http://bypass..127.0.0.1:" + std::to_string(origin.port()) + "/ HTTP/1.1\r\n\r\n";
    EXPECT_EQ(Exchange(bypass).body, "0123456789");
    SettingsFlags = kSfFilterHTML | kSfFilterHeadersOut | kSfFilterHeadersIn; // Enable off
    EXPECT_EQ(Exchange(Get(origin.port(), "/")).body, "0123456789");
    // No counter can go below zero, so a sum of zero means that none of the three filters ran.
    EXPECT_EQ(state.request_filters + state.reply_filters + state.pages, 0);
}

TEST_F(HooksTest, AReplyFilterRedirectSendsTheRequestToTheNewTarget) {
    OriginServer first(Reply("text/plain"));
    OriginServer second([](RawConn& c) {
        RawMessage m;
        if (c.ReadRequest(&m)) c.Send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond");
    });
    state.redirect_to = "http://127.0.0.1:" + std::to_string(second.port()) + "/there";
    RawMessage m = Exchange(Get(first.port(), "/here"));
    EXPECT_EQ(m.body, "second");
    // The second server gets one request, with its path and Host header both rewritten for the new
    // target.
    ASSERT_EQ(second.requests().size(), 1u);
    EXPECT_EQ(second.requests()[0].StartLine(), "GET /there HTTP/1.1");
    EXPECT_EQ(second.requests()[0].Header("Host"), "127.0.0.1:" + std::to_string(second.port()));
    // Following the redirect is not logged as a retry after a failed connection.
    EXPECT_EQ(log.CountPrefix("RRetry"), 0);
}

TEST_F(HooksTest, ARequestFilterJumpAnswersWithARedirect) {
    OriginServer origin(Reply("text/plain"));
    state.jump = true;
    RawMessage m = Exchange(Get(origin.port(), "/"));
    EXPECT_EQ(m.head, "HTTP/1.1 302 Redirect\r\nContent-Length: 0\r\nConnection: close\r\n"
                      "Location: http://elsewhere.invalid/moved\r\n\r\n");
    // The jump is answered before any server is contacted.
    EXPECT_EQ(origin.accepted(), 0);
}

TEST_F(HooksTest, AKilledRequestIsAnsweredFromTheHtmlFolder) {
    OriginServer origin(Reply("text/plain"));
    state.kill = true;
    RawMessage m = Exchange(Get(origin.port(), "/advert.html"));
    EXPECT_EQ(origin.accepted(), 0);
    // The killed page comes from the pseudo-host and names the URL, with the way past the filters.
    EXPECT_EQ(m.StartLine(), "HTTP/1.1 200 Local file");
    const std::string url = "127.0.0.1:" + std::to_string(origin.port()) + "/advert.html";
    EXPECT_NE(m.body.find("Removed by a Sievomat filter: <code>http://" + url + "</code>"), std::string::npos)
        << m.body;
    EXPECT_NE(m.body.find("<a href=\"http://bypass.." + url + "\""), std::string::npos) << m.body;
}

TEST_F(HooksTest, AFilterThatFailsEndsOnlyItsRequest) {
    test::RecordingUi ui;
    // Takes the error box that a failing filter brings up, so that the test can count it and read
    // its text.
    test::UiScope scope(&ui);
    OriginServer origin(Reply("text/plain"));
    state.fail = true;
    // A browser of its own is used instead of Exchange, because what matters here is that the
    // connection gets closed.
    auto b = proxy->Browser();
    ASSERT_TRUE(b->Send(Get(origin.port(), "/")));
    EXPECT_TRUE(b->WaitClosed(10000));
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_NE(ui.Boxes()[0].text.find("ConnectRemote::(HF)"), std::string::npos) << ui.Boxes()[0].text;
    // The same proxy must serve the next request normally, which shows that the exception ended
    // one request and not the program.
    state.fail = false;
    EXPECT_EQ(Exchange(Get(origin.port(), "/")).body, "0123456789");
    // The client threads still report to the desktop as they end: not after it is gone.
    EXPECT_TRUE(test::InProcessProxy::WaitIdle());
}

TEST_F(HooksTest, APageFilterThatFailsLeavesTheBodyVisiblyUnfinished) {
    test::RecordingUi ui;
    test::UiScope scope(&ui);
    OriginServer origin(Reply("text/html"));
    state.fail_page = true;
    auto b = proxy->Browser();
    ASSERT_TRUE(b->Send(Get(origin.port(), "/")));
    RawMessage m;
    // The result is not checked, because the response is meant to be incomplete.
    b->ReadResponse(&m);
    EXPECT_EQ(m.body, "partial");
    // Without the last chunk the browser can tell that the page was cut; a proper ending would
    // make "partial" look like the whole page.
    EXPECT_FALSE(m.raw_body.ends_with("0\r\n\r\n")) << m.raw_body;
    EXPECT_TRUE(b->WaitClosed(10000));
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_NE(ui.Boxes()[0].text.find("ConnectRemote::(Transfer)"), std::string::npos);
}

} // namespace
} // namespace sievo
