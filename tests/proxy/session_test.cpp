// The request cycle over real sockets: the in-process listener and client threads, a scripted
// origin for exact bytes, and a browser that writes exactly what each case needs.

#include "core/app_state.h"
#include "core/settings_flags.h"
#include "proxy/pool.h"
#include "support/free_port.h"
#include "support/log_capture.h"
#include "support/origin_server.h"
#include "support/proxy_in_process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "transport/header_read.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>

namespace sievo {
namespace {

using test::LogCapture;
using test::OriginServer;
using test::RawConn;
using test::RawMessage;

// How long a connection that is to be closed may take to close, and how long one that is
// kept is watched.
constexpr int kCloseWaitMs = 10000;
constexpr int kKeptWatchMs = 300;

using test::ProxyGet;
const auto Always = test::ReplyAlways;
const auto Once = test::ReplyOnce;

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        SettingsFlags = 0;
        gApp.ClientTimeout = 10;
    }
    void TearDown() override {
        proxy.reset();
        SettingsFlags = 0;
        gApp.ClientTimeout = 10;
        gApp.ServerTimeout = kDefaultServerTimeout;
    }
    std::unique_ptr<RawConn> Browser() { return proxy->Browser(); }
    // One exchange on a new browser connection; *closed tells whether the proxy closed it.
    RawMessage Exchange(const std::string& request, bool* closed = nullptr, bool head = false) {
        auto b = Browser();
        EXPECT_TRUE(b->Send(request));
        RawMessage m;
        b->ReadResponse(&m, head);
        if (closed) *closed = b->WaitClosed(*closed ? kCloseWaitMs : kKeptWatchMs);
        return m;
    }

    LogCapture log;
    std::unique_ptr<test::InProcessProxy> proxy = std::make_unique<test::InProcessProxy>();
};

struct ReplyCase {
    const char* name;
    std::string origin_reply;
    std::string method;
    int status;
    std::string body;
    bool closed;          // the browser connection is not kept
    std::string head_has; // text the reply head toward the browser holds
    std::string log_line; // a line the log shows, or ""
};

TEST_F(SessionTest, RepliesReachTheBrowserAsTheServerMeantThem) {
    const ReplyCase cases[] = {
        {"bare LF lines", "HTTP/1.1 200 OK\nContent-Length: 5\nX-Test: lf\n\nhello", "GET", 200, "hello",
         false, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Test: lf\r\n\r\n", ""},
        {"100 continue", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "GET",
         200, "ok", false, "HTTP/1.1 200 OK\r\n", "WContinue ignored..."},
        {"HTTP/0.9", "<html>nine</html>", "GET", 200, "<html>nine</html>", false,
         "HTTP/1.1 200 (No headers)\r\nServer: Unknown, missing HTTP headers\r\nTransfer-Encoding: "
         "chunked\r\n",
         ""},
        {"closes early", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'x'), "GET", 200,
         std::string(50, 'x'), true, "Content-Length: 100\r\n", ""},
        {"dies inside a chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
         "GET", 200, "hello", true, "Transfer-Encoding: chunked\r\n", ""},
        {"chunked to chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nwiki\r\n0\r\nX-T: 1\r\n\r\n", "GET", 200,
         "wiki", false, "Transfer-Encoding: chunked\r\n", ""},
        {"ends with the connection", "HTTP/1.0 200 OK\r\n\r\nuntil close", "GET", 200, "until close", false,
         "Transfer-Encoding: chunked\r\n", ""},
        {"304 without length", "HTTP/1.1 304 Not Modified\r\nETag: \"a\"\r\n\r\n", "GET", 304, "", false,
         "ETag", ""},
        {"204 without length", "HTTP/1.1 204 No Content\r\n\r\n", "GET", 204, "", false, "204 No Content",
         ""},
        {"length with more digits than are read",
         "HTTP/1.1 200 OK\r\nContent-Length: 0000000000005\r\n\r\nhello", "GET", 200, "hello", false,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n", ""},
        {"HEAD with a length", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "HEAD", 200, "", false,
         "Content-Length: 1000\r\n", ""},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        OriginServer origin(Once(c.origin_reply));
        bool closed = c.closed;
        RawMessage m = Exchange(ProxyGet(origin.port(), "/x", "", c.method), &closed, c.method == "HEAD");
        EXPECT_EQ(m.Status(), c.status) << m.head;
        EXPECT_EQ(m.body, c.body);
        EXPECT_NE(m.head.find(c.head_has), std::string::npos) << m.head;
        EXPECT_EQ(closed, c.closed) << m.head;
        if (m.chunked) { // a complete chunked body, and only then, ends with the last chunk
            EXPECT_EQ(m.raw_body.size() >= 5 && m.raw_body.ends_with("0\r\n\r\n"), !c.closed) << m.raw_body;
        }
        if (!c.log_line.empty()) {
            EXPECT_TRUE(log.Has(c.log_line)) << c.log_line;
        }
    }
}

TEST_F(SessionTest, KeptAliveServerConnectionsAreReusedForTheSameServer) {
    OriginServer origin(Always("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"));
    const int first = gCounters.RequestCounter.load() + 1;
    auto b = Browser();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(b->Send(ProxyGet(origin.port(), "/r" + std::to_string(i))));
        RawMessage m;
        ASSERT_TRUE(b->ReadResponse(&m));
        EXPECT_EQ(m.body, "abc");
    }
    EXPECT_EQ(origin.accepted(), 1);
    EXPECT_TRUE(log.Has("wConnection stored: " + std::to_string(first)));
    EXPECT_TRUE(log.Has("wConnection Reused: " + std::to_string(first) + "->" + std::to_string(first + 1)));
    EXPECT_TRUE(
        log.Has("wConnection Reused: " + std::to_string(first + 1) + "->" + std::to_string(first + 2)));
    EXPECT_TRUE(log.Has("wClient Connection Reused: 1"));
    EXPECT_TRUE(log.Has("wClient Connection Reused: 2"));

    // A POST never takes a stored connection.
    ASSERT_TRUE(b->Send(ProxyGet(origin.port(), "/form", "Content-Length: 2\r\n", "POST") + "hi"));
    RawMessage m;
    ASSERT_TRUE(b->ReadResponse(&m));
    EXPECT_EQ(origin.accepted(), 2);
    // The reply reaches the browser before the proxy thread stores the connection.
    ASSERT_TRUE(log.WaitFor("wConnection stored: " + std::to_string(first + 3)));
    EXPECT_EQ(PoolCount(), 2); // the GETs' connection and the POST's wait for reuse
}

TEST_F(SessionTest, RequestsGoOutInOriginFormWithTheirBody) {
    OriginServer origin(Always("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    std::string body(10000, 'p');
    for (size_t i = 0; i < body.size(); i += 7)
        body[i] = char('a' + i % 26);
    RawMessage m = Exchange(ProxyGet(origin.port(), "/post?x=1",
                                     "Content-Length: 10000\r\nProxy-Connection: keep-alive\r\n", "POST") +
                            body);
    EXPECT_EQ(m.Status(), 200);
    auto got = origin.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].StartLine(), "POST /post?x=1 HTTP/1.1");
    EXPECT_EQ(got[0].body, body);
    EXPECT_FALSE(got[0].Has("Proxy-Connection"));
    EXPECT_EQ(got[0].Header("Host"), "127.0.0.1:" + std::to_string(origin.port()));
    EXPECT_TRUE(log.Has("GPosting 10000 bytes..."));
}

TEST_F(SessionTest, LowHttpSpeaksHttp10ToServers) {
    OriginServer origin(Always("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    SettingsFlags = kSfLowHTTP;
    EXPECT_EQ(Exchange(ProxyGet(origin.port(), "/low")).body, "ok");
    SettingsFlags = 0;
    EXPECT_EQ(Exchange(ProxyGet(origin.port(), "/high", "", "GET", "HTTP/1.0")).body, "ok");
    auto got = origin.requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].StartLine(), "GET /low HTTP/1.0");
    EXPECT_EQ(got[1].StartLine(), "GET /high HTTP/1.1");
}

TEST_F(SessionTest, ChunkedRequestBodiesGoOnFramedAnew) {
    OriginServer origin(Always("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    const std::string chunked = "5;ext=1\r\nhello\r\n0000000006\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n";
    auto b = Browser();
    ASSERT_TRUE(b->Send(ProxyGet(origin.port(), "/up", "Transfer-Encoding: chunked\r\n", "POST") + chunked));
    RawMessage m;
    ASSERT_TRUE(b->ReadResponse(&m));
    EXPECT_EQ(m.body, "ok");
    // The connection stays in step: a second request on it is served.
    ASSERT_TRUE(b->Send(ProxyGet(origin.port(), "/next")));
    ASSERT_TRUE(b->ReadResponse(&m));
    EXPECT_EQ(m.body, "ok");
    auto got = origin.requests();
    ASSERT_EQ(got.size(), 2u);
    // Sizes in one form only, extensions dropped, the trailer's fields kept.
    EXPECT_EQ(got[0].raw_body, "5\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n");
    EXPECT_EQ(got[0].body, "hello world");
    EXPECT_EQ(got[1].StartLine(), "GET /next HTTP/1.1");
}

TEST_F(SessionTest, AmbiguousRequestFramingIsRefused) {
    const char* cases[] = {
        "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
        "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n",
        "Transfer-Encoding: gzip\r\n",
        "Transfer-Encoding: gzip, chunked\r\n",
        "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
        "Content-Length: 5x\r\n",
        "Content-Length: 5\r\nContent-Length: 6\r\n",
        "Content-Length: 0000000000005\r\n",
        // Some servers read these as framing, others do not.
        "Content-Length : 5\r\n",
        "Transfer-Encoding : chunked\r\n",
        "X-Any : 1\r\nContent-Length: 5\r\n",
    };
    OriginServer origin(Always("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    for (const char* headers : cases) {
        SCOPED_TRACE(headers);
        bool closed = true;
        RawMessage m = Exchange(
            ProxyGet(origin.port(), "/smuggle", headers, "POST") + "5\r\nhello\r\n0\r\n\r\n", &closed);
        EXPECT_EQ(m.Status(), 400) << m.head;
        EXPECT_NE(m.body.find("Request framing refused"), std::string::npos);
        EXPECT_TRUE(closed);
    }
    EXPECT_EQ(origin.accepted(), 0);
    // The same length twice is one length.
    RawMessage m =
        Exchange(ProxyGet(origin.port(), "/ok", "Content-Length: 2\r\nContent-Length: 2\r\n", "POST") + "hi");
    EXPECT_EQ(m.Status(), 200);
}

TEST_F(SessionTest, UnparsableLinesGetThe501Page) {
    bool closed = true;
    RawMessage m = Exchange("GARBAGE<b>\r\n\r\n", &closed);
    EXPECT_EQ(m.StartLine(), "HTTP/1.1 501 Not Implemented");
    EXPECT_EQ(m.Header("Connection"), "close");
    EXPECT_NE(m.body.find("<span class='err2'> [GARBAGE&lt;b&gt;] </span>"), std::string::npos) << m.body;
    EXPECT_TRUE(closed);
    EXPECT_TRUE(log.Has("RBad Request..."));
    EXPECT_TRUE(log.Has("R[GARBAGE<b>]"));

    m = Exchange("GET http://127.0.0.1:25/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(m.Status(), 501);
    EXPECT_TRUE(log.Has("RWARNING: Illegal port [25] in URL!"));
}

TEST_F(SessionTest, ErrorPagesUseTheTemplate) {
    int port = test::FreePort(); // nothing listens: refused on 127.0.0.1, no retry
    bool closed = true;
    RawMessage m = Exchange(ProxyGet(port, "/a<b>"), &closed);
    EXPECT_EQ(m.head, "HTTP/1.1 502 Cannot Connect\r\nContent-type: text/html\r\nConnection: close\r\n\r\n");
    const std::string host = "127.0.0.1:" + std::to_string(port) + "/a&lt;b&gt;";
    EXPECT_EQ(m.body, "<html><head><title>The Sievomat Reveals...</title>\n"
                      "<base href=\"http://sievomat.invalid/ProxyLogo.jpg\">\n"
                      "<LINK REL=\"stylesheet\" type=\"text/css\" href=\"Errors.css\">\n"
                      "</head>\n<body>\n"
                      "<table border=0 cellspacing=0 cellpadding=0 width=100%>\n"
                      "<tr><td valign=top>\n"
                      "<img src=\"ProxyLogo.jpg\" border=0 hspace=0 vspace=0 align=left>\n"
                      "<table border=0 cellpadding=4><tr><td valign=top>\n"
                      "<span class='err1'>Error connecting to site</span><p>\n"
                      "The Sievomat couldn't connect to...<br>\n"
                      "<span class='err2'> " +
                          host +
                          " </span><br>\n"
                          "The site may be busy or the web server may be down.\n"
                          "</td></tr></table>\n</td></tr></table>\n</body></html>\n");
    EXPECT_TRUE(closed);
    EXPECT_EQ(log.CountPrefix("RRetry"), 0);

    m = Exchange("GET http://no-such-host.invalid/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(m.StartLine(), "HTTP/1.1 400 Host Not Found");
    EXPECT_NE(m.body.find("Host Name Lookup Failed"), std::string::npos);
    EXPECT_NE(m.body.find("> no-such-host.invalid <"), std::string::npos) << m.body;
}

TEST_F(SessionTest, RefusedGetsAreRetriedElsewhereAndPostsAreNot) {
    // 127.0.0.2 is not 127.0.0.1: a refusal there is worth another attempt.
    const int port = test::FreePort();
    const std::string target = "http://127.0.0.2:" + std::to_string(port) + "/";
    RawMessage m = Exchange("POST " + target + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(m.Status(), 502);
    EXPECT_EQ(log.CountPrefix("RRetry"), 0);

    m = Exchange("GET " + target + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(m.Status(), 502);
    EXPECT_EQ(log.CountPrefix("RRetry"), 19);
}

TEST_F(SessionTest, AHeaderBlockThatNeverEndsIsAbandoned) {
    OriginServer origin(Always("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    auto b = Browser();
    std::string req = "GET http://127.0.0.1:" + std::to_string(origin.port()) + "/ HTTP/1.1\r\n";
    for (int i = 0; i < 6; ++i)
        req += "no colon in this line\r\n";
    ASSERT_TRUE(b->Send(req)); // and nothing more: the block has no end
    EXPECT_TRUE(b->WaitClosed(kCloseWaitMs));
    EXPECT_EQ(b->Pending(), "");
    EXPECT_EQ(origin.accepted(), 0);
}

TEST_F(SessionTest, HeadersWithoutEndTakeNoMoreThanTheBlockLimit) {
    const std::string line = "X-Endless: " + std::string(500, 'e') + "\r\n";
    // From the browser: the block is abandoned, the connection closed, nothing forwarded.
    OriginServer quiet(Always("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    {
        auto b = Browser();
        ASSERT_TRUE(b->Send("GET http://127.0.0.1:" + std::to_string(quiet.port()) + "/ HTTP/1.1\r\n"));
        size_t sent = 0;
        while (sent < 64 * size_t(kMaxHeaderBlock) && b->Send(line)) // ends when the proxy closes
            sent += line.size();
        EXPECT_LT(sent, 64 * size_t(kMaxHeaderBlock));
        EXPECT_TRUE(b->WaitClosed(kCloseWaitMs));
    }
    EXPECT_EQ(quiet.accepted(), 0);
    // From the server: the reply is refused, none of its head is relayed as a body.
    OriginServer endless([&](RawConn& c) {
        RawMessage m;
        if (!c.ReadRequest(&m) || !c.Send("HTTP/1.1 200 OK\r\n")) return;
        while (c.Send(line)) {
        }
    });
    {
        bool closed = true;
        RawMessage m = Exchange(ProxyGet(endless.port(), "/"), &closed);
        EXPECT_EQ(m.StartLine(), "HTTP/1.1 502 Bad Gateway");
        EXPECT_EQ(m.body.find("X-Endless"), std::string::npos);
        EXPECT_NE(m.body.find("Reply head too large"), std::string::npos);
        EXPECT_TRUE(closed);
        EXPECT_TRUE(log.Has("RHTTP reply headers not terminated."));
    }
    EXPECT_TRUE(test::InProcessProxy::WaitIdle());
}

// Descriptors open in this process.
int OpenFds() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

TEST_F(SessionTest, FailingRequestsLeaveNoDescriptorsBehind) {
    // Each origin closes its end before the proxy can see the reply end.
    OriginServer early(Once("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf"));
    OriginServer chunks(Once("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"));
    OriginServer mute(Once("HT"));
    const std::string closed_port = std::to_string(test::FreePort());
    const std::string requests[] = {
        "GARBAGE\r\n\r\n",
        "GET http://127.0.0.1:" + closed_port + "/ HTTP/1.1\r\n\r\n",
        "POST http://127.0.0.1:" + closed_port + "/ HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
        "GET http://no-such-host.invalid/ HTTP/1.1\r\n\r\n",
        ProxyGet(early.port(), "/", "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n", "POST"),
        "GET http://127.0.0.1:" + closed_port + "/ HTTP/1.1\r\nbad\r\nbad\r\nbad\r\nbad\r\nbad\r\nbad\r\n",
        "CONNECT 127.0.0.1:" + closed_port + " HTTP/1.1\r\n\r\n",
        "CONNECT 127.0.0.1:25 HTTP/1.1\r\n\r\n",
        "GET http://sievomat.invalid/missing.css HTTP/1.1\r\n\r\n",
        ProxyGet(early.port(), "/"),
        ProxyGet(chunks.port(), "/"),
        ProxyGet(mute.port(), "/"),
        "GET http://127.0.0.1:" + closed_port + "/ HTTP/1.1\r\n", // and the browser leaves
    };
    auto batch = [&] {
        for (const std::string& r : requests) {
            auto b = Browser();
            EXPECT_TRUE(b->Send(r));
            shutdown(b->fd(), SHUT_WR); // all is said
            EXPECT_TRUE(b->WaitClosed(kCloseWaitMs)) << r;
        }
        EXPECT_TRUE(test::InProcessProxy::WaitIdle());
    };
    batch(); // what is opened once for good (the resolver, the html folder) is opened now
    const int before = OpenFds();
    for (int round = 0; round < 3; ++round)
        batch();
    // A client thread leaves the active count a moment before its last close; a leak stays.
    int after = OpenFds();
    for (int i = 0; i < 200 && after != before; ++i, after = OpenFds())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(after, before);
    EXPECT_EQ(PoolCount(), 0);
}

TEST_F(SessionTest, OverlongLinesAndValuesAreCutAtTheirLimits) {
    OriginServer origin(Always("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    RawMessage m = Exchange(ProxyGet(origin.port(), "/v", "X-Big: " + std::string(20000, 'v') + "\r\n"));
    EXPECT_EQ(m.Status(), 200);
    // A request line beyond the line buffer: the rest of it is dropped, the headers still count.
    m = Exchange(ProxyGet(origin.port(), "/" + std::string(5000, 'l')));
    EXPECT_EQ(m.Status(), 200);
    auto got = origin.requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Header("X-Big"), std::string(16384, 'v'));
    EXPECT_LT(got[1].StartLine().size(), 4100u);
    EXPECT_EQ(got[1].Header("Host"), "127.0.0.1:" + std::to_string(origin.port()));
}

TEST_F(SessionTest, ABrowserThatLeavesMidReplyEndsOnlyItsOwnRequest) {
    std::atomic<bool> send_failed{false};
    OriginServer origin([&](RawConn& c) {
        RawMessage m;
        if (!c.ReadRequest(&m)) return;
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n");
        std::string block(65536, 'z');
        for (int i = 0; i < 1600; ++i)
            if (!c.Send(block)) {
                send_failed = true;
                return;
            }
    });
    {
        auto b = Browser();
        ASSERT_TRUE(b->Send(ProxyGet(origin.port(), "/big")));
        RawMessage m;
        char buf[1000];
        ASSERT_GT(recv(b->fd(), buf, sizeof buf, 0), 0);
    } // the browser goes away
    EXPECT_TRUE(test::InProcessProxy::WaitIdle());
    for (long long until = test::NowMs() + 5000; !send_failed && test::NowMs() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(send_failed);
    EXPECT_EQ(PoolCount(), 0);
    // The proxy serves on.
    OriginServer next(Once("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n!"));
    EXPECT_EQ(Exchange(ProxyGet(next.port(), "/")).body, "!");
}

TEST_F(SessionTest, AHalfClosedRequestStillGetsItsAnswer) {
    // The answer comes well after the browser's end of sending has reached the proxy.
    OriginServer origin([](RawConn& c) {
        RawMessage m;
        while (c.ReadRequest(&m)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (!c.Send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nserved")) return;
        }
    });
    const std::string target = "127.0.0.1:" + std::to_string(origin.port());
    const struct {
        const char* name;
        std::string request;
        bool tunnel; // sent inside a CONNECT tunnel that is passed through
    } cases[] = {
        {"GET", ProxyGet(origin.port(), "/get"), false},
        {"POST with a body", ProxyGet(origin.port(), "/post", "Content-Length: 4\r\n", "POST") + "body",
         false},
        {"HTTP/1.0", ProxyGet(origin.port(), "/old", "", "GET", "HTTP/1.0"), false},
        {"in a tunnel", "GET /in HTTP/1.1\r\nHost: " + target + "\r\n\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = Browser();
        RawMessage m;
        if (c.tunnel) {
            ASSERT_TRUE(b->Send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
            ASSERT_TRUE(b->ReadResponse(&m, true));
            ASSERT_EQ(m.Status(), 200) << m.head;
        }
        ASSERT_TRUE(b->Send(c.request));
        shutdown(b->fd(), SHUT_WR); // all is said; the answer is still awaited
        ASSERT_TRUE(b->ReadResponse(&m));
        EXPECT_EQ(m.Status(), 200) << m.head;
        EXPECT_EQ(m.body, "served");
        EXPECT_TRUE(b->WaitClosed(kCloseWaitMs)) << "no next request can come";
    }
    EXPECT_EQ(origin.requests().size(), 4u);
}

TEST_F(SessionTest, AHalfClosedTunnelWhoseServerStaysSilentEndsAfterServerTimeout) {
    gApp.ServerTimeout = 1;
    // The server hears the end of sending, then neither answers nor closes.
    std::atomic<bool> done{false};
    OriginServer origin([&](RawConn& c) {
        c.ReadAll(kCloseWaitMs);
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    const std::string target = "127.0.0.1:" + std::to_string(origin.port());
    const int id = gCounters.RequestCounter.load() + 1;
    auto b = Browser();
    ASSERT_TRUE(b->Send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
    RawMessage m;
    ASSERT_TRUE(b->ReadResponse(&m, true));
    ASSERT_EQ(m.Status(), 200) << m.head;
    ASSERT_TRUE(b->Send("bytes"));
    shutdown(b->fd(), SHUT_WR);
    EXPECT_TRUE(b->WaitClosed(kCloseWaitMs)) << "the relay still waits for the server";
    EXPECT_TRUE(log.WaitFor("R** " + std::to_string(id) +
                            " Server silent after the browser's end of sending: timed out **"))
        << log.All();
    done = true;
}

TEST_F(SessionTest, BrowserKeepAliveFollowsVersionAndConnectionHeaders) {
    struct {
        const char* version;
        const char* headers;
        bool closed;
    } cases[] = {
        {"HTTP/1.0", "", true},
        {"HTTP/1.0", "Proxy-Connection: keep-alive\r\n", false},
        {"HTTP/1.1", "", false},
        {"HTTP/1.1", "Connection: close\r\n", true},
        {"HTTP/1.1", "Connection: close\r\nProxy-Connection: keep-alive\r\n", true},
        {"HTTP/1.1", "Proxy-Connection: CLOSE\r\n", true},
        {"HTTP/1.1", "Connection: anything\r\n", false},
    };
    OriginServer origin(Always("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.headers);
        bool closed = c.closed;
        RawMessage m = Exchange(ProxyGet(origin.port(), "/", c.headers, "GET", c.version), &closed);
        EXPECT_EQ(m.body, "ok");
        EXPECT_EQ(closed, c.closed);
        EXPECT_EQ(m.Header("Connection"),
                  c.closed ? "close" : (std::string(c.version) == "HTTP/1.0" ? "keep-alive" : ""));
    }
    SettingsFlags = kSfCloseLocal;
    bool closed = true;
    Exchange(ProxyGet(origin.port(), "/"), &closed);
    EXPECT_TRUE(closed);
}

TEST_F(SessionTest, BrowserSocketsSendWithoutDelay) {
    OriginServer origin(Always("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    auto b = Browser();
    ASSERT_TRUE(b->Send(ProxyGet(origin.port(), "/")));
    RawMessage m;
    ASSERT_TRUE(b->ReadResponse(&m));
    // The proxy's end of this browser connection lives in this process: find it by its peer.
    sockaddr_in ours{};
    socklen_t len = sizeof ours;
    ASSERT_EQ(getsockname(b->fd(), reinterpret_cast<sockaddr*>(&ours), &len), 0);
    int found = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(e.path().filename().c_str());
        sockaddr_in peer{};
        len = sizeof peer;
        if (fd == b->fd() || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
            peer.sin_port != ours.sin_port || peer.sin_family != AF_INET)
            continue;
        int nodelay = 0;
        len = sizeof nodelay;
        ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
        EXPECT_EQ(nodelay, 1);
        ++found;
    }
    EXPECT_EQ(found, 1);
}

TEST_F(SessionTest, IdleBrowsersAreDroppedAfterClientTimeout) {
    gApp.ClientTimeout = 1;
    auto b = Browser();
    EXPECT_TRUE(b->WaitClosed(kCloseWaitMs));
    EXPECT_TRUE(test::InProcessProxy::WaitIdle());
}

TEST_F(SessionTest, ConnectIsPassedThroughByteForByte) {
    OriginServer origin([](RawConn& c) {
        char buf[4096];
        ssize_t n;
        while ((n = recv(c.fd(), buf, sizeof buf, 0)) > 0) {
            std::string reply = "echo:" + std::string(buf, size_t(n));
            if (!c.Send(reply)) return;
        }
    });
    auto b = Browser();
    ASSERT_TRUE(
        b->Send("CONNECT 127.0.0.1:" + std::to_string(origin.port()) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    RawMessage m;
    ASSERT_TRUE(b->ReadResponse(&m, true));
    EXPECT_EQ(m.head, "HTTP/1.1 200 Connection established\r\nConnection: close\r\n\r\n");
    const std::string binary("\x16\x03\x01\x00\xff\r\n\0tls", 12);
    ASSERT_TRUE(b->Send(binary));
    std::string got;
    while (got.size() < binary.size() + 5) {
        char buf[256];
        ssize_t n = recv(b->fd(), buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        got.append(buf, size_t(n));
    }
    EXPECT_EQ(got, "echo:" + binary);
    EXPECT_TRUE(log.Has("GSSL Pass-Thru: CONNECT 127.0.0.1:" + std::to_string(origin.port()) + " HTTP/1.1"));
    b->Close();
    EXPECT_TRUE(test::InProcessProxy::WaitIdle());

    // A tunnel to a port nobody listens on is not set up.
    RawMessage refused =
        Exchange("CONNECT 127.0.0.1:" + std::to_string(test::FreePort()) + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(refused.head, "");
    EXPECT_TRUE(log.Has("RSSL Pass-Thru Failed!"));
    // An unparsable CONNECT is refused.
    RawMessage bad = Exchange("CONNECT 127.0.0.1:25 HTTP/1.1\r\n\r\n", nullptr, true);
    EXPECT_EQ(bad.StartLine(), "HTTP/1.1 403 Connection refused");
}

TEST_F(SessionTest, TheHtmlFolderIsServedOnThePseudoHost) {
    const std::string css = test::ReadFile(std::string(SIEVOMAT_BIN_DIR) + "/html/Errors.css");
    ASSERT_FALSE(css.empty());
    auto b = Browser();
    ASSERT_TRUE(b->Send("GET http://sievomat.invalid/Errors.css HTTP/1.1\r\nHost: sievomat.invalid\r\n\r\n"));
    RawMessage m;
    ASSERT_TRUE(b->ReadResponse(&m));
    EXPECT_EQ(m.StartLine(), "HTTP/1.1 200 Local file");
    EXPECT_EQ(m.Header("Content-type"), "text/css");
    EXPECT_EQ(m.Header("Server"), "Sievomat");
    EXPECT_EQ(m.body, css);
    // Still open: a second request, one the browser has cached, on the same connection.
    ASSERT_TRUE(b->Send("GET /ProxyLogo.jpg HTTP/1.1\r\nIf-Modified-Since: " + m.Header("Last-Modified") +
                        "\r\n\r\n"));
    ASSERT_TRUE(b->ReadResponse(&m));
    EXPECT_EQ(m.StartLine(), "HTTP/1.1 304 Not Modified");

    for (const char* path : {"/../default.cfg", "/missing.css"}) {
        m = Exchange(std::string("GET http://sievomat.invalid") + path + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(m.StartLine(), "HTTP/1.1 400 Host Not Found") << path;
        EXPECT_NE(m.body.find("Error Opening Local File"), std::string::npos);
    }
}

TEST_F(SessionTest, AForcedReloadFetchesTheWholePage) {
    OriginServer origin(Always("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    const std::string cond = "Pragma: no-cache\r\nIf-Modified-Since: Mon, 01 Jan 2024 00:00:00 GMT\r\n";
    Exchange(ProxyGet(origin.port(), "/page.html", cond));
    Exchange(ProxyGet(origin.port(), "/picture.GIF", cond));
    Exchange(ProxyGet(origin.port(), "/page2.html", "Cache-Control: max-age=0\r\nIf-None-Match: \"x\"\r\n"));
    auto got = origin.requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FALSE(got[0].Has("If-Modified-Since"));
    EXPECT_TRUE(got[1].Has("If-Modified-Since"));
    EXPECT_FALSE(got[2].Has("If-None-Match"));
    EXPECT_EQ(log.Count("WBrowser reload detected..."), 2);
}

TEST_F(SessionTest, TheLogTellsEachRequestsLife) {
    OriginServer origin(Once("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-R: y\r\n\r\nok"));
    const int id = gCounters.RequestCounter.load() + 1;
    Exchange(ProxyGet(origin.port(), "/logged", "X-Q: q\r\n"));
    ASSERT_TRUE(log.WaitFor("W+++CLOSE " + std::to_string(id) + "+++"));
    EXPECT_TRUE(log.Has("W+++GET " + std::to_string(id) + "+++"));
    EXPECT_TRUE(log.Has("GGET /logged HTTP/1.1"));
    EXPECT_TRUE(log.Has("GX-Q: q"));
    EXPECT_TRUE(log.Has("W+++RESP " + std::to_string(id) + "+++"));
    EXPECT_TRUE(log.Has("YHTTP/1.1 200 OK"));
    EXPECT_TRUE(log.Has("YX-R: y"));
    EXPECT_TRUE(log.WaitFor("wClient closed: total 0"));
}

} // namespace
} // namespace sievo
