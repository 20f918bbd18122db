// An open byte relay does not hold the configuration gate: a load by URL command goes through
// while a browser keeps a CONNECT tunnel or a WebSocket open, and the relay goes on working
// after it.

#include "support/confirmed_load.h"
#include "support/free_port.h"
#include "support/origin_server.h"
#include "support/proxy_process.h"
#include "support/raw_http.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>

namespace sievo {
namespace {

using test::OriginServer;
using test::ProxyProcess;
using test::RawConn;
using test::RawMessage;

// Echoes every byte; with websocket, after reading the upgrade request and answering 101.
OriginServer::Handler Echo(bool websocket) {
    return [websocket](RawConn& c) {
        RawMessage asked;
        if (websocket &&
            (!c.ReadRequest(&asked) || !c.Send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                               "Connection: Upgrade\r\n\r\n")))
            return;
        char buf[4096];
        for (;;) {
            const ssize_t n = recv(c.fd(), buf, sizeof buf, 0);
            if (n <= 0 || !c.Send(std::string(buf, static_cast<size_t>(n)))) return;
        }
    };
}

TEST(RelayAndLoad, AnOpenRelayDoesNotBlockALoad) {
    const struct {
        const char* name;
        bool websocket;
    } cases[] = {{"CONNECT tunnel", false}, {"WebSocket", true}};
    ProxyProcess proxy("[Global]\nUseSSLeay = FALSE\n");
    ASSERT_TRUE(proxy.ready()) << proxy.Output();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OriginServer echo(Echo(c.websocket));
        RawConn relay(test::ConnectLoopback(proxy.port()));
        const std::string target = "127.0.0.1:" + std::to_string(echo.port());
        RawMessage opened;
        if (c.websocket) {
            ASSERT_TRUE(relay.Send("GET http://" + target + "/ws HTTP/1.1\r\nHost: " + target +
                                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"));
            ASSERT_TRUE(relay.ReadResponse(&opened)) << proxy.Output();
            ASSERT_EQ(opened.Status(), 101) << opened.head;
        } else {
            ASSERT_TRUE(relay.Send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
            ASSERT_TRUE(relay.ReadResponse(&opened, true)) << proxy.Output();
            ASSERT_EQ(opened.Status(), 200) << opened.head;
        }
        ASSERT_TRUE(relay.Send("ping"));

        for (int i = 0; i < 3; ++i) { // a load, and reloads, while the relay stays open
            const std::string reply = test::ConfirmedLoadRaw(
                [&] { return std::make_unique<RawConn>(test::ConnectLoopback(proxy.port())); },
                "http://load//default.cfg", 5000);
            EXPECT_NE(reply.find("New Config Loaded"), std::string::npos) << reply << proxy.Output();
        }

        ASSERT_TRUE(relay.Send("pong"));
        std::string echoed;
        while (echoed.size() < 8) {
            const std::string more = relay.ReadAll(300);
            if (more.empty()) break;
            echoed += more;
        }
        EXPECT_EQ(echoed, "pingpong") << "the relay stopped working across the loads";
        relay.Close();
    }
    EXPECT_TRUE(proxy.StoppedCleanly());
}

} // namespace
} // namespace sievo
