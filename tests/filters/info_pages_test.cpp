// The info pages under "/.pinfo/" as a browser gets them from the in-process proxy: the recent
// URL list with states and replies, the summary's counts, and which path chooses which page.

#include "core/app_state.h"
#include "core/conn.h"
#include "core/request_info.h"
#include "core/settings_flags.h"
#include "filters/info_pages.h"
#include "filters/recent_urls.h"
#include "proxy/con_count.h"
#include "proxy/pool.h"
#include "proxy/proxy_hooks.h"
#include "support/origin_server.h"
#include "support/proxy_in_process.h"
#include "support/raw_http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace sievo {
namespace {

using test::OriginServer;
using test::RawConn;
using test::RawMessage;

// The cells of one row in column order, kept as the page has them, with HTML and link escapes
// still in place.
struct Row {
    std::string state, con, code, type, length, href, url;
};

// The rows of the recent URL page, newest first.
std::vector<Row> Rows(const std::string& page) {
    // The type cell may not contain "<", so a type written without escaping would make its row
    // drop out and the row count come out wrong.
    static const std::regex row(
        "<tr class='ru ([^']*)'><td class='ru c1'>([^<]*)</td><td class='ru c2'>(\\d+)</td>"
        "<td class='ru c3'>(\\d+)</td><td class='ru c4'>([^<]*)</td>"
        "<td class='ru c5'>(\\d+)</td><td class='ru c6'><a class='ul' href='([^']*)'>"
        "(.*?)</a></td></tr>\r\n");
    std::vector<Row> rows;
    for (std::sregex_iterator it(page.begin(), page.end(), row), end; it != end; ++it) {
        const std::smatch& m = *it;
        EXPECT_EQ(m[1], m[2]); // the state names the row's class
        // Group 1 is the class, already compared with the state, so the fields start at group 2.
        rows.push_back({m[2], m[3], m[4], m[5], m[6], m[7], m[8]});
    }
    return rows;
}

// Every state report the request cycle makes for a listed request, in order (Loading comes
// with the reply head).
std::mutex gStatesLock;
// Guarded by gStatesLock, since the hooks run on the proxy's threads while the test reads the
// result.
std::vector<int> gStates;
// The list lock is held while the request's link is read, because dropping an entry clears that
// link from another thread. Requests without an entry, such as the fetches of the info page
// itself, leave no trace here. Both locks are released on return, before the callers go on to the
// real hook.
void Record(Conn& browser, int state) {
    std::lock_guard<std::mutex> hold(gStatesLock);
    UrlListLock list;
    if (browser.request && browser.request->url_entry) gStates.push_back(state);
}
// Recording has to come first: the closed state cuts the link between request and entry, and
// Record would then skip that last report.
void RecordState(Conn& browser, int state) {
    Record(browser, state);
    SetUrlState(browser, state);
}
// A reply head moves the entry to Loading without a separate state report, so that state is
// recorded here.
void RecordReply(Conn& browser, const char* type, std::int64_t length) {
    Record(browser, kUrlLoading);
    SetUrlReply(browser, type, length);
}

class InfoPages : public ::testing::Test {
protected:
    // The list and the hooks are in place before the proxy starts, so its first request already
    // finds them.
    void SetUp() override {
        SettingsFlags = 0;
        InitUrlList();
        InstallRecentUrlHooks();
        InstallInfoPages();
        proxy_ = std::make_unique<test::InProcessProxy>();
    }
    // The proxy goes first, so that none of its requests calls a hook being cleared or reaches the
    // list once it is freed.
    void TearDown() override {
        proxy_.reset();
        gProxyHooks.AddUrl = nullptr;
        gProxyHooks.SetUrlState = nullptr;
        gProxyHooks.SetUrlReply = nullptr;
        FreeUrlList();
    }
    RawMessage Exchange(const std::string& request) { return proxy_->Exchange(request); }
    // Fetches a page through the proxy like any other address and checks the head that all info
    // pages share. A wrong head is recorded as a failure, but the body is still returned.
    std::string Info(const std::string& path) {
        RawMessage m = Exchange("GET http://sievomat.invalid/.pinfo/" + path + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(m.StartLine(), "HTTP/1.1 200 OK");
        EXPECT_EQ(m.Header("Cache-control"), "no-cache");
        EXPECT_EQ(m.Header("Connection"), "close");
        return m.body;
    }
    static std::string OriginUrl(int port, const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    std::unique_ptr<test::InProcessProxy> proxy_;
};

TEST_F(InfoPages, RecentUrlsListServerRequestsNewestFirst) {
    OriginServer origin([](RawConn& c) {
        RawMessage m;
        if (!c.ReadRequest(&m)) return;
        if (m.StartLine().find("/typed") != std::string::npos)
            c.Send("HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"
                   "Content-Length: 5\r\n\r\nhello");
        else // a type that would be markup, and no length: the body ends with the connection
            c.Send("HTTP/1.0 200 OK\r\nContent-Type: <b>bold</b>\r\n\r\nuntil close");
    });
    // Read before the first exchange: "/typed" gets this number and "/raw<x>" the next one.
    const int first = gCounters.RequestCounter.load() + 1;
    Exchange("GET " + OriginUrl(origin.port(), "/typed?q=a#b") + " HTTP/1.1\r\n\r\n");
    Exchange("GET " + OriginUrl(origin.port(), "/raw<x>") + " HTTP/1.1\r\n\r\n");
    Exchange("GET http://sievomat.invalid/Errors.css HTTP/1.1\r\n\r\n"); // local: not listed

    const std::string page = Info("urls/");
    EXPECT_NE(page.find("<title>What the Sievomat is thinking...</title>"), std::string::npos);
    EXPECT_NE(page.find("href=\"/Info.css\""), std::string::npos);
    EXPECT_EQ(page.find("<b>bold</b>"), std::string::npos) << page;
    const std::vector<Row> rows = Rows(page);
    // Four requests have gone through by now, but the local stylesheet and this page's own request
    // are not listed.
    ASSERT_EQ(rows.size(), 2u) << page;
    const Row &raw = rows[0], &typed = rows[1];
    EXPECT_EQ(raw.state, "Closed");
    EXPECT_EQ(raw.con, std::to_string(first + 1));
    EXPECT_EQ(raw.code, "200");
    EXPECT_EQ(raw.type, "&lt;b&gt;bold&lt;/b&gt;");
    // The reply had no Content-Length; "until close" is 11 characters.
    EXPECT_EQ(raw.length, "11"); // counted once the body has gone through
    EXPECT_EQ(raw.url, "http://127.0.0.1:" + std::to_string(origin.port()) + "/raw&lt;x&gt;");
    // The link escapes the brackets for a URL, while the visible text above escapes them for HTML.
    EXPECT_EQ(raw.href, "http://127.0.0.1:" + std::to_string(origin.port()) + "/raw%3Cx%3E");
    EXPECT_EQ(typed.con, std::to_string(first));
    EXPECT_EQ(typed.code, "404");
    // The charset parameter is cut off at the semicolon.
    EXPECT_EQ(typed.type, "text/html");
    EXPECT_EQ(typed.length, "5");
    EXPECT_EQ(typed.url, "http://127.0.0.1:" + std::to_string(origin.port()) + "/typed?q=a#b");
}

TEST_F(InfoPages, AServerRequestPassesThroughEveryState) {
    // These replace the hooks installed by SetUp and pass every report on, so the page still shows
    // real states. TearDown clears them.
    gProxyHooks.SetUrlState = RecordState;
    gProxyHooks.SetUrlReply = RecordReply;
    {
        std::lock_guard<std::mutex> hold(gStatesLock);
        gStates.clear();
    }
    std::promise<void> release;
    // A shared future can be copied into the handler and waited on from there, which a plain one
    // does not allow.
    std::shared_future<void> released = release.get_future().share();
    OriginServer origin([released](RawConn& c) {
        RawMessage m;
        if (!c.ReadRequest(&m)) return;
        released.wait();
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    auto b = proxy_->Browser();
    ASSERT_TRUE(b->Send("GET " + OriginUrl(origin.port(), "/slow") + " HTTP/1.1\r\n\r\n"));
    // While the server thinks, the page shows the request waiting for its reply.
    std::string state;
    // The request reaches the waiting state at some moment after Send, so the page is fetched
    // again and again for up to 5 seconds.
    for (long long until = test::NowMs() + 5000; state != "Reply" && test::NowMs() < until;) {
        const std::vector<Row> rows = Rows(Info("urls/"));
        state = rows.empty() ? "" : rows[0].state;
    }
    // Not an assertion that ends the test: the origin must still be released below, or its handler
    // would wait on.
    EXPECT_EQ(state, "Reply");
    release.set_value();
    RawMessage m;
    ASSERT_TRUE(b->ReadResponse(&m));
    b.reset();
    // The closing report comes after the browser has its reply, so the test waits for the proxy to
    // finish before it looks for "Closed".
    ASSERT_TRUE(test::InProcessProxy::WaitIdle());
    EXPECT_EQ(Rows(Info("urls/"))[0].state, "Closed");
    std::lock_guard<std::mutex> hold(gStatesLock);
    // The first state, DNS, is missing because an entry starts out with it and nothing reports it.
    EXPECT_EQ(gStates, (std::vector<int>{kUrlConnecting, kUrlRequest, kUrlReply, kUrlLoading, kUrlClosed}));
}

TEST_F(InfoPages, ASwitchedOffListShowsAnEmptyTable) {
    // Has to follow SetUp, which has just set up the list with its default capacity.
    SetUrlCapacity(0);
    OriginServer origin([](RawConn& c) {
        RawMessage m;
        if (c.ReadRequest(&m)) c.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    Exchange("GET " + OriginUrl(origin.port(), "/") + " HTTP/1.1\r\n\r\n");
    const std::string page = Info("urls/");
    EXPECT_TRUE(Rows(page).empty());
    // The heading row is followed directly by the table's end, which also rules out rows that the
    // pattern in Rows would not recognise.
    EXPECT_NE(page.find("<td class='ru th c6'>URL</td></tr>\r\n</table>\r\n"), std::string::npos) << page;
}

TEST_F(InfoPages, TheSummaryShowsTheCounts) {
    OriginServer origin([](RawConn& c) {
        RawMessage m;
        // Looping over requests keeps the origin's side open after the reply, so the proxy has a
        // connection to pool.
        while (c.ReadRequest(&m))
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    Exchange("GET " + OriginUrl(origin.port(), "/kept") +
             " HTTP/1.1\r\n\r\n"); // its connection waits in the pool
    // The connection may reach the pool only after the reply has been delivered; counting earlier
    // could miss it.
    ASSERT_TRUE(test::InProcessProxy::WaitIdle());
    const int pooled = PoolCount();
    EXPECT_GE(pooled, 1);
    SetCurrentConfigPath("/home/u/<mine>.cfg");
    const std::string page = Info("");
    // The path is global, so it is reset before any check can fail.
    SetCurrentConfigPath("");
    EXPECT_NE(page.find("<h2>Sievomat Internal Info</h2>"), std::string::npos);
    EXPECT_NE(page.find("Current Config: <b>/home/u/&lt;mine&gt;.cfg</b>"), std::string::npos) << page;
    // The page's own request is the one active request and the one client.
    char counts[160];
    // Counts are padded to two digits: one pooled connection shows as "01".
    std::snprintf(counts, sizeof counts,
                  "Active Connections: 01<br>\r\nOpen Local connections: 01<br>\r\n"
                  "Open Remote connections: %02d<br>\r\n",
                  pooled);
    EXPECT_NE(page.find(counts), std::string::npos) << page;
    EXPECT_EQ(SetConCount(0), 0);
}

// The name matches in any case, but only with its closing slash and nothing behind it; other
// paths, and a list that does not exist, give the summary.
TEST_F(InfoPages, ThePathChoosesThePage) {
    const struct {
        const char* path;
        const char* shows;
    } cases[] = {
        {"urls/", "<h2 class='ru'>Recent URLs</h2>"},
        {"URLS/", "<h2 class='ru'>Recent URLs</h2>"},
        {"", "Choose your fate..."},
        {"urls", "Choose your fate..."},
        {"urls/more", "Choose your fate..."},
        {"lists/no-such-list", "Choose your fate..."},
        {"anything", "Choose your fate..."},
    };
    for (const auto& c : cases) {
        const std::string page = Info(c.path);
        EXPECT_NE(page.find(c.shows), std::string::npos) << c.path << "\n" << page;
        // Checked for every path, so a page that fell back is still a complete document.
        EXPECT_TRUE(page.ends_with("\r\n</body>\r\n</html>\r\n")) << c.path;
    }
}

} // namespace
} // namespace sievo
