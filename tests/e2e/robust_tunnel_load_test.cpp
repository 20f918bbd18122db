// An open CONNECT tunnel does not hold the configuration gate: a load by URL command goes
// through while a browser keeps a tunnel open, and the tunnel goes on working after it.

#include "support/confirmed_load.h"
#include "support/free_port.h"
#include "support/origin_server.h"
#include "support/proxy_process.h"
#include "support/raw_http.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

namespace sievo {
namespace {

using test::OriginServer;
using test::ProxyProcess;
using test::RawConn;
using test::RawMessage;

TEST(TunnelAndLoad, AnOpenTunnelDoesNotBlockALoad) {
    ProxyProcess proxy("[Global]\nUseSSLeay = FALSE\n");
    ASSERT_TRUE(proxy.ready()) << proxy.Output();
    // The far end of the tunnel echoes what it gets.
    OriginServer echo([](RawConn& c) {
        char buf[4096];
        for (;;) {
            const ssize_t n = recv(c.fd(), buf, sizeof buf, 0);
            if (n <= 0 || !c.Send(std::string(buf, static_cast<size_t>(n)))) return;
        }
    });

    RawConn tunnel(test::ConnectLoopback(proxy.port()));
    const std::string target = "127.0.0.1:" + std::to_string(echo.port());
    ASSERT_TRUE(tunnel.Send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
    RawMessage established;
    ASSERT_TRUE(tunnel.ReadResponse(&established, true)) << proxy.Output();
    ASSERT_EQ(established.Status(), 200) << established.head;
    ASSERT_TRUE(tunnel.Send("ping"));

    for (int i = 0; i < 3; ++i) { // a load, and reloads, while the tunnel stays open
        const std::string reply = test::ConfirmedLoadRaw(
            [&] { return std::make_unique<RawConn>(test::ConnectLoopback(proxy.port())); },
            "http://load//default.cfg", 5000);
        EXPECT_NE(reply.find("New Config Loaded"), std::string::npos) << reply << proxy.Output();
    }

    ASSERT_TRUE(tunnel.Send("pong"));
    std::string echoed;
    while (echoed.size() < 8) {
        const std::string more = tunnel.ReadAll(300);
        if (more.empty()) break;
        echoed += more;
    }
    EXPECT_EQ(echoed, "pingpong") << "the tunnel stopped working across the loads";
    tunnel.Close();
    EXPECT_TRUE(proxy.StoppedCleanly());
}

} // namespace
} // namespace sievo
