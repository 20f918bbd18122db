// WebSocket upgrades over real sockets: the request keeps its upgrade headers, the 101 head
// reaches the browser as the server wrote it, and from then on bytes pass untouched both ways.

#include "core/app_state.h"
#include "core/settings_flags.h"
#include "support/origin_server.h"
#include "support/proxy_in_process.h"
#include "support/raw_http.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace sievo {
namespace {

using test::OriginServer;
using test::ProxyGet;
using test::RawConn;
using test::RawMessage;

constexpr int kWaitMs = 10000;

const std::string kSwitchHead = "HTTP/1.1 101 Switching Protocols\r\n"
                                "Upgrade: websocket\r\n"
                                "Connection: Upgrade\r\n"
                                "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

const std::string kUpgradeAsk =
    "Upgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";

// A masked client frame and an unmasked server frame, with bytes an HTTP reader would trip on.
const std::string kClientFrame =
    std::string("\x82\x8a\x01\x02\x03\x04", 6) + std::string("\r\n0\r\n\0\xff\n\r\n", 10);
const std::string kServerFrame = std::string("\x81\x05hello\x82\x03\0\r\n", 12);

// Exactly n bytes from fd, or what came before the end or the time-out.
std::string ReadExact(int fd, size_t n) {
    std::string got;
    char buf[4096];
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kWaitMs) <= 0) break;
        const ssize_t r = recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
        if (r <= 0) break;
        got.append(buf, size_t(r));
    }
    return got;
}

// The echo end of a WebSocket server: the handshake reply, its own frame once the first client
// frame came, then every byte back until the proxy closes (or, with close_after_first, at once).
struct EchoServer {
    std::atomic<bool> saw_close{false};
    bool close_after_first = false;

    OriginServer::Handler Handler() {
        return [this](RawConn& c) {
            RawMessage m;
            if (!c.ReadRequest(&m) || !c.Send(kSwitchHead)) return;
            std::string first = ReadExact(c.fd(), kClientFrame.size());
            if (!c.Send(kServerFrame + first) || close_after_first) return;
            char buf[4096];
            for (;;) {
                pollfd p{c.fd(), POLLIN, 0};
                if (poll(&p, 1, kWaitMs) <= 0) return;
                const ssize_t r = recv(c.fd(), buf, sizeof buf, 0);
                if (r <= 0) {
                    saw_close = true;
                    return;
                }
                if (!c.Send(std::string_view(buf, size_t(r)))) return;
            }
        };
    }
};

class UpgradeTest : public ::testing::Test {
protected:
    void SetUp() override {
        SettingsFlags = kSfEnable | kSfFilterHTML;
        gApp.ClientTimeout = 10;
    }
    void TearDown() override {
        proxy.reset();
        SettingsFlags = 0;
    }
    // A browser connection that sent the upgrade request and read the reply head.
    std::unique_ptr<RawConn> Upgrade(int port, RawMessage* head) {
        auto b = proxy->Browser();
        EXPECT_TRUE(b->Send(ProxyGet(port, "/chat", kUpgradeAsk)));
        EXPECT_TRUE(b->ReadResponse(head));
        return b;
    }

    std::unique_ptr<test::InProcessProxy> proxy = std::make_unique<test::InProcessProxy>();
};

TEST_F(UpgradeTest, TheSwitchHeadPassesAsItCameAndFramesPassBothWaysUntouched) {
    EchoServer echo;
    OriginServer origin(echo.Handler());
    RawMessage head;
    auto b = Upgrade(origin.port(), &head);
    EXPECT_EQ(head.head, kSwitchHead);
    ASSERT_TRUE(b->Pending().empty());

    ASSERT_TRUE(b->Send(kClientFrame));
    EXPECT_EQ(ReadExact(b->fd(), kServerFrame.size() + kClientFrame.size()), kServerFrame + kClientFrame);
    ASSERT_TRUE(b->Send(kServerFrame)); // any bytes, in any number of pieces
    EXPECT_EQ(ReadExact(b->fd(), kServerFrame.size()), kServerFrame);

    const auto asked = origin.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Header("Upgrade"), "websocket");
    EXPECT_EQ(asked[0].Header("Connection"), "upgrade");
    EXPECT_EQ(asked[0].Header("Sec-WebSocket-Key"), "dGhlIHNhbXBsZSBub25jZQ==");

    b->Close();
    for (auto until = test::NowMs() + kWaitMs; !echo.saw_close && test::NowMs() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(echo.saw_close);
    EXPECT_TRUE(test::InProcessProxy::WaitIdle());
}

TEST_F(UpgradeTest, TheServerClosingClosesTheBrowser) {
    EchoServer echo;
    echo.close_after_first = true;
    OriginServer origin(echo.Handler());
    RawMessage head;
    auto b = Upgrade(origin.port(), &head);
    ASSERT_EQ(head.Status(), 101);
    ASSERT_TRUE(b->Send(kClientFrame));
    EXPECT_EQ(b->ReadAll(kWaitMs), kServerFrame + kClientFrame);
    EXPECT_TRUE(b->WaitClosed(kWaitMs));
}

TEST_F(UpgradeTest, ASwitchNobodyAskedForIsRefused) {
    OriginServer origin(test::ReplyOnce(kSwitchHead + kServerFrame));
    auto b = proxy->Browser();
    ASSERT_TRUE(b->Send(ProxyGet(origin.port(), "/")));
    RawMessage m;
    ASSERT_TRUE(b->ReadResponse(&m));
    EXPECT_EQ(m.Status(), 502);
    EXPECT_NE(m.raw_body.find("did not ask for an upgrade"), std::string::npos);
    EXPECT_TRUE(b->WaitClosed(kWaitMs));
}

} // namespace
} // namespace sievo
