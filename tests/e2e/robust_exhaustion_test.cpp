// The real program out of room: past MaxClients, or out of file descriptors, browsers are
// turned away with a 503 (or held) while the listener keeps going, and once the load ends a
// normal request is served again without a restart.

#include "support/free_port.h"
#include "support/origin_server.h"
#include "support/proxy_process.h"
#include "support/raw_http.h"
#include "support/tools.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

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

OriginServer::Handler PageServer() {
    return [](RawConn& c) {
        RawMessage m;
        while (c.ReadRequest(&m))
            if (!c.Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")) return;
    };
}

std::string HalfHead(int origin) {
    return "GET http://127.0.0.1:" + std::to_string(origin) + "/ HTTP/1.1\r\n";
}

std::string Get(int origin) {
    return HalfHead(origin) + "Host: 127.0.0.1\r\n\r\n";
}

// The status of one whole request on a new connection; 0 when none came.
int StatusOfOne(int proxy_port, int origin) {
    RawConn b(test::ConnectLoopback(proxy_port));
    RawMessage reply;
    if (b.fd() < 0 || !b.Send(Get(origin)) || !b.ReadResponse(&reply)) return 0;
    return reply.Status();
}

// Tries again until a request is served, for up to 15 s: the proxy must recover by itself.
bool ServedAgain(int proxy_port, int origin) {
    for (int i = 0; i < 150; ++i) {
        if (StatusOfOne(proxy_port, origin) == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void RaiseDescriptorLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 4096) {
        lim.rlim_cur = lim.rlim_max < 4096 ? lim.rlim_max : 4096;
        (void)setrlimit(RLIMIT_NOFILE, &lim); // best-effort
    }
}

// Opens n browser connections that each send half a head, and returns them.
std::vector<std::unique_ptr<RawConn>> SlowBrowsers(int n, int proxy_port, int origin) {
    std::vector<std::unique_ptr<RawConn>> slow;
    for (int i = 0; i < n; ++i) {
        slow.push_back(std::make_unique<RawConn>(test::ConnectLoopback(proxy_port)));
        if (slow.back()->fd() >= 0) (void)slow.back()->Send(HalfHead(origin)); // checked below
    }
    return slow;
}

TEST(Exhaustion, PastMaxClientsA503ThenServedAgain) {
    ProxyProcess proxy("[Global]\nClientTimeout = 60\nMaxClients = 4\n");
    ASSERT_TRUE(proxy.ready()) << proxy.Output();
    OriginServer origin(PageServer());
    auto slow = SlowBrowsers(4, proxy.port(), origin.port());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    EXPECT_EQ(StatusOfOne(proxy.port(), origin.port()), 503);
    EXPECT_TRUE(proxy.WaitForOutput("turned away with 503: MaxClients")) << proxy.Output();
    for (auto& c : slow)
        EXPECT_FALSE(c->WaitClosed(0)) << "a slow browser was dropped to make room";
    slow.clear();
    EXPECT_TRUE(ServedAgain(proxy.port(), origin.port())) << proxy.Output();
    EXPECT_TRUE(proxy.StoppedCleanly());
}

TEST(Exhaustion, OutOfDescriptorsTurnsAwayAndRecoversWithoutRestart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer runtimes need descriptors of their own (UBSan's vptr check opens a pipe to
    // test memory, and reports a false fault when it cannot): the debug and release builds
    // run this case.
    GTEST_SKIP() << "out of descriptors, a sanitizer runtime reports false faults";
#endif
    RaiseDescriptorLimit();
    ProxyProcess proxy("[Global]\nClientTimeout = 60\n", {}, "ulimit -n 256; ");
    ASSERT_TRUE(proxy.ready()) << proxy.Output();
    OriginServer origin(PageServer());

    constexpr int kBrowsers = 400;
    auto slow = SlowBrowsers(kBrowsers, proxy.port(), origin.port());
    int opened = 0;
    for (auto& c : slow)
        opened += c->fd() >= 0 ? 1 : 0;
    ASSERT_EQ(opened, kBrowsers);

    // Those beyond the descriptors get a 503 and are closed; the others are held open.
    // (Until the count of 503s stops growing: the listener works through the backlog.)
    int busy = 0, held = 0;
    for (int round = 0, before = -1; round < 100; ++round, before = busy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        busy = held = 0;
        for (auto& c : slow) {
            if (c->Pending().empty() && !c->WaitClosed(0)) {
                held++;
                continue;
            }
            busy += c->Pending().find(" 503 ") != std::string::npos ? 1 : 0;
        }
        if (busy > 0 && busy == before) break;
    }
    EXPECT_GT(busy, 0) << "nobody was turned away\n" << proxy.Output().substr(0, 3000);
    EXPECT_GT(held, 100);
    EXPECT_EQ(busy + held, kBrowsers) << "some were dropped without a reply";
    EXPECT_TRUE(proxy.WaitForOutput("turned away with 503: out of file descriptors"));

    slow.clear();
    EXPECT_TRUE(ServedAgain(proxy.port(), origin.port())) << proxy.Output().substr(0, 3000);
    EXPECT_TRUE(proxy.StoppedCleanly());
}

} // namespace
} // namespace sievo
