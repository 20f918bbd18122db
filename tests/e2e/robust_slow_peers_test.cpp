// Browsers and servers that trickle or fall silent, against the real program: a head or body
// that stops is cut off within the limits, a silent server is dropped, and many slow browsers
// do not keep a normal request waiting.

#include "support/free_port.h"
#include "support/origin_server.h"
#include "support/proxy_process.h"
#include "support/raw_http.h"
#include "support/tools.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sievo {
namespace {

using test::OriginServer;
using test::ProxyProcess;
using test::RawConn;
using test::RawMessage;

constexpr char kLimits[] = "[Global]\nClientTimeout = 2\nServerTimeout = 2\n";

std::string Get(int origin, const std::string& path = "/") {
    return "GET http://127.0.0.1:" + std::to_string(origin) + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Answers every request with a short page.
OriginServer::Handler PageServer() {
    return [](RawConn& c) {
        RawMessage m;
        while (c.ReadRequest(&m))
            if (!c.Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")) return;
    };
}

class SlowPeers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(proxy.ready()) << proxy.Output(); }
    void TearDown() override { EXPECT_TRUE(proxy.StoppedCleanly()); }
    RawConn Browser() { return RawConn(test::ConnectLoopback(proxy.port())); }
    ProxyProcess proxy{kLimits};
};

struct SlowHeadCase {
    const char* name;
    std::string first;   // sent at once
    std::string trickle; // then one byte every 400 ms, each well inside ClientTimeout
};

TEST_F(SlowPeers, HeadThatTricklesGets408AndIsNotForwarded) {
    OriginServer origin(PageServer());
    const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/";
    const SlowHeadCase cases[] = {
        {"request line", "GET " + url, " HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"header block", "GET " + url + " HTTP/1.1\r\n", "Host: 127.0.0.1\r\nX-Slow: aaaaaaaaaaaa\r\n\r\n"},
        {"CONNECT head", "CONNECT 127.0.0.1:" + std::to_string(origin.port()) + " HTTP/1.1\r\n",
         "Host: 127.0.0.1\r\nX-Slow: aaaaaaaaaaaa\r\n\r\n"},
    };
    for (const SlowHeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        RawConn b = Browser();
        ASSERT_TRUE(b.Send(c.first));
        std::atomic<bool> done{false};
        std::thread trickler([&] {
            for (char ch : c.trickle) {
                if (done || !b.Send(std::string(1, ch))) return;
                Pause(400);
            }
        });
        RawMessage reply;
        const bool got = b.ReadResponse(&reply);
        done = true;
        trickler.join();
        ASSERT_TRUE(got) << proxy.Output();
        EXPECT_EQ(reply.Status(), 408) << reply.head;
        EXPECT_TRUE(b.WaitClosed(5000));
    }
    EXPECT_EQ(origin.requests().size(), 0u) << "a cut head was forwarded";
}

TEST_F(SlowPeers, HeadCutByTheBrowserClosingIsNotForwarded) {
    OriginServer origin(PageServer());
    RawConn b = Browser();
    ASSERT_TRUE(b.Send("GET http://127.0.0.1:" + std::to_string(origin.port()) +
                       "/ HTTP/1.1\r\nHost: x\r\nX-Half: cut"));
    shutdown(b.fd(), SHUT_WR);
    EXPECT_EQ(b.ReadAll(5000), "");
    EXPECT_TRUE(b.WaitClosed(100));
    EXPECT_EQ(origin.accepted(), 0) << "a head the browser never finished went to the server";
    // Nor did it reach the filters and the log as if it were a request.
    EXPECT_EQ(proxy.Output().find("X-Half"), std::string::npos) << proxy.Output();
}

TEST_F(SlowPeers, BodyThatStopsClosesBothSidesWithoutRetry) {
    std::atomic<int> body_bytes{-1};
    std::atomic<bool> origin_saw_close{false};
    OriginServer origin([&](RawConn& c) {
        RawMessage m;
        const bool whole = c.ReadRequest(&m);
        body_bytes = static_cast<int>(m.body.size());
        if (whole && m.body.size() == 100) (void)c.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        origin_saw_close = c.WaitClosed(8000);
    });
    RawConn b = Browser();
    ASSERT_TRUE(b.Send("POST http://127.0.0.1:" + std::to_string(origin.port()) +
                       "/form HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n" +
                       std::string(10, 'x')));
    // The browser stops here; the proxy must give up and close both sides.
    const std::string got = b.ReadAll(8000);
    EXPECT_TRUE(b.WaitClosed(1000));
    EXPECT_EQ(got.find("200 OK"), std::string::npos) << got;
    for (int i = 0; i < 100 && body_bytes < 0; ++i)
        Pause(100);
    EXPECT_GE(body_bytes.load(), 0);
    EXPECT_LT(body_bytes.load(), 100) << "the origin got a whole body the browser never sent";
    for (int i = 0; i < 100 && !origin_saw_close; ++i)
        Pause(100);
    EXPECT_TRUE(origin_saw_close.load());
    EXPECT_EQ(origin.accepted(), 1) << "the cut request was sent again";
}

TEST_F(SlowPeers, BodyThatKeepsMovingIsRelayedWhole) {
    OriginServer origin([](RawConn& c) {
        RawMessage m;
        if (c.ReadRequest(&m))
            (void)c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m.body.size()) + "\r\n\r\n" +
                         m.body);
    });
    RawConn b = Browser();
    const std::string body = "0123456789";
    ASSERT_TRUE(b.Send("POST http://127.0.0.1:" + std::to_string(origin.port()) +
                       "/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n"));
    // Three seconds in all, longer than ClientTimeout, but never a second without a byte.
    for (char ch : body) {
        Pause(300);
        ASSERT_TRUE(b.Send(std::string(1, ch)));
    }
    RawMessage reply;
    ASSERT_TRUE(b.ReadResponse(&reply)) << proxy.Output();
    EXPECT_EQ(reply.Status(), 200);
    EXPECT_EQ(reply.body, body);
}

struct SilentServerCase {
    const char* name;
    std::string sent; // what the server sends before it falls silent
    std::string seen; // what the browser must have received of the body
};

TEST_F(SlowPeers, SilentServerIsDroppedAndTheBodyNotEnded) {
    const SilentServerCase cases[] = {
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", "hello"},
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello", "hello"},
        {"until close", "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\nhello", "hello"},
        {"no head", "", ""},
    };
    for (const SilentServerCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> stop{false};
        OriginServer origin([&](RawConn& conn) {
            RawMessage m;
            if (!conn.ReadRequest(&m) || !conn.Send(c.sent)) return;
            for (int i = 0; i < 150 && !stop; ++i) // silent, far beyond ServerTimeout
                Pause(100);
        });
        RawConn b = Browser();
        ASSERT_TRUE(b.Send(Get(origin.port())));
        const std::string got = b.ReadAll(10000);
        const bool closed = b.WaitClosed(100);
        stop = true;
        EXPECT_TRUE(closed) << "the proxy waited on a silent server";
        EXPECT_NE(got.find(c.seen), std::string::npos) << got;
        EXPECT_EQ(got.find("\r\n0\r\n\r\n"), std::string::npos) << "the cut body looks complete: " << got;
        EXPECT_EQ(got.find("0\r\n\r\n", got.find("\r\n\r\n") + 4), std::string::npos) << got;
    }
}

// Many browsers that hold a connection with half a head do not take the proxy from a normal
// request: each has a thread of its own, and the default cap has room for them all. The longer
// ClientTimeout only keeps the first of them from timing out while the rest connect.
TEST(SlowPeersMany, ThousandSlowBrowsersLeaveRoomForANormalRequest) {
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_cur < 4096 && lim.rlim_max >= 4096) {
        lim.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    }
    if (lim.rlim_cur < 2200) GTEST_SKIP() << "needs 2200 descriptors, has " << lim.rlim_cur;
    ProxyProcess proxy("[Global]\nClientTimeout = 60\n");
    ASSERT_TRUE(proxy.ready()) << proxy.Output();
    OriginServer origin(PageServer());

    constexpr int kSlow = 1000;
    std::vector<std::unique_ptr<RawConn>> slow;
    for (int i = 0; i < kSlow; ++i) {
        int fd = test::ConnectLoopback(proxy.port());
        ASSERT_GE(fd, 0) << i;
        slow.push_back(std::make_unique<RawConn>(fd));
        ASSERT_TRUE(
            slow.back()->Send("GET http://127.0.0.1:" + std::to_string(origin.port()) + "/ HTTP/1.1\r\n"));
    }
    RawConn b(test::ConnectLoopback(proxy.port()));
    ASSERT_TRUE(b.Send(Get(origin.port())));
    RawMessage reply;
    ASSERT_TRUE(b.ReadResponse(&reply)) << proxy.Output().substr(0, 4000);
    EXPECT_EQ(reply.Status(), 200);
    EXPECT_EQ(reply.body, "hello");
    // The slow ones were waited for all along, not turned away to make room.
    int still_open = 0;
    for (auto& c : slow)
        still_open += c->WaitClosed(0) ? 0 : 1;
    EXPECT_EQ(still_open, kSlow);
    slow.clear();
    EXPECT_TRUE(proxy.StoppedCleanly());
}

} // namespace
} // namespace sievo
