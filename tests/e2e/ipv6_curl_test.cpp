// curl through the proxy to servers on IPv6: nginx on ::1 only, reached by name and by literal,
// and a name whose IPv6 address is a dead path while its IPv4 one works.

#include "support/curl.h"
#include "support/free_port.h"
#include "support/nginx_origin.h"
#include "support/origin_server.h"
#include "support/proxy_in_process.h"
#include "support/proxy_process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "transport/sock_addr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdio>
#include <string>
#include <vector>

namespace sievo {
namespace {

using test::Curl;
using test::Fetched;
using test::NginxOrigin;
using test::ProxyProcess;
using test::TempDir;

TEST(Ipv6Curl, AnIpv6OnlyServerIsReachedByLiteral) {
    ASSERT_FALSE(test::CurlPath().empty()) << "curl is needed";
    NginxOrigin origin{test::NginxOptions{false, true}};
    ASSERT_TRUE(origin.ready()) << origin.error();
    ProxyProcess proxy;
    ASSERT_TRUE(proxy.ready()) << proxy.Output();
    TempDir tmp;
    const std::string port = std::to_string(origin.port());
    const std::string page = origin.File("/page100k.html");
    const Fetched f = Curl(proxy.ProxyUrl(), {"http://[::1]:" + port + "/page100k.html"}, tmp);
    ASSERT_EQ(f.exit, 0) << f.output;
    EXPECT_EQ(f.status, 200);
    EXPECT_TRUE(f.body == page) << f.body.substr(0, 400);
    // A CONNECT tunnel to the literal carries whatever goes through it.
    const Fetched t = Curl(proxy.ProxyUrl(), {"-p", "http://[::1]:" + port + "/index.html"}, tmp);
    ASSERT_EQ(t.exit, 0) << t.output;
    EXPECT_EQ(t.status, 200);
    EXPECT_EQ(t.body, origin.File("/index.html"));

    // curl refuses such URLs itself, so they go in by hand.
    for (const char* bad : {"[fe80::1%25lo]", "[fe80::1%lo]", "[::1::2]", "[::g]", "[::1"}) {
        SCOPED_TRACE(bad);
        test::RawConn b(test::ConnectLoopback(proxy.port()));
        ASSERT_TRUE(b.Send(std::string("GET http://") + bad + ":" + port + "/ HTTP/1.1\r\nHost: x\r\n\r\n"));
        test::RawMessage m;
        ASSERT_TRUE(b.ReadResponse(&m));
        EXPECT_EQ(m.Status(), 400);
    }
    EXPECT_TRUE(proxy.StoppedCleanly());
}

// A name that maps to ::1 and to 127.0.0.1; the IPv6 one comes first, as a resolver gives it.
int DualStackName(const char* name, std::vector<PeerAddr>& out) {
    if (std::string(name) != "dual.test") return 0;
    PeerAddr v6{};
    v6.v6.sin6_family = AF_INET6;
    v6.v6.sin6_addr = in6addr_loopback;
    out.push_back(v6);
    out.push_back(PeerFromV4(htonl(INADDR_LOOPBACK), 0));
    return 1;
}

// This host's resolver gives localhost only 127.0.0.1, so the name is mapped as a dual-stack
// host's resolver maps localhost.
TEST(Ipv6Curl, AnIpv6OnlyServerIsReachedByName) {
    ASSERT_FALSE(test::CurlPath().empty()) << "curl is needed";
    NginxOrigin origin{test::NginxOptions{false, true}};
    ASSERT_TRUE(origin.ready()) << origin.error();
    gResolveOverride = DualStackName;
    {
        test::InProcessProxy proxy;
        TempDir tmp;
        const Fetched f = Curl("http://127.0.0.1:" + std::to_string(proxy.port()),
                               {"http://dual.test:" + std::to_string(origin.port()) + "/page100k.html"}, tmp);
        EXPECT_EQ(f.exit, 0) << f.output;
        EXPECT_EQ(f.status, 200);
        EXPECT_TRUE(f.body == origin.File("/page100k.html")) << f.body.substr(0, 400);
    }
    gResolveOverride = nullptr;
}

// [::1]:port with a full accept queue: further SYNs go unanswered, as on a dead IPv6 path.
struct DeadV6Port {
    int listener;
    std::vector<int> fillers;
    explicit DeadV6Port(int port) : listener(test::ListenLoopback6(port, 0)) {
        PeerAddr a{};
        a.v6.sin6_family = AF_INET6;
        a.v6.sin6_addr = in6addr_loopback;
        a.v6.sin6_port = htons(static_cast<uint16_t>(port));
        for (int i = 0; listener >= 0 && i < 8; i++) { // until a connect no longer completes
            const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            fillers.push_back(fd);
            (void)connect(fd, &a.sa, sizeof a.v6);
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 100) == 0) return;
        }
    }
    ~DeadV6Port() {
        for (int fd : fillers)
            close(fd);
        if (listener >= 0) close(listener);
    }
};

TEST(Ipv6Curl, ANameWhoseIpv6PathIsDeadStillLoadsOverIpv4) {
    ASSERT_FALSE(test::CurlPath().empty()) << "curl is needed";
    test::OriginServer origin([](test::RawConn& c) {
        test::RawMessage m;
        while (c.ReadRequest(&m))
            if (!c.Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")) return;
    });
    DeadV6Port dead(origin.port());
    ASSERT_GE(dead.listener, 0) << "no ::1 here, or its port is taken";
    gResolveOverride = DualStackName;
    {
        test::InProcessProxy proxy;
        TempDir tmp;
        const long long start = test::NowMs();
        const Fetched f = Curl("http://127.0.0.1:" + std::to_string(proxy.port()),
                               {"http://dual.test:" + std::to_string(origin.port()) + "/"}, tmp);
        std::printf("loaded in %lld ms past a dead IPv6 path\n", test::NowMs() - start);
        EXPECT_EQ(f.exit, 0) << f.output;
        EXPECT_EQ(f.status, 200);
        EXPECT_EQ(f.body, "hello");
    }
    gResolveOverride = nullptr;
}

// The listener on ::1 (ListenAddress): curl reaches the proxy there, and it still fetches over
// IPv4; the IPv4 loopback is not listened on.
TEST(Ipv6Curl, TheProxyListensOnIpv6Loopback) {
    ASSERT_FALSE(test::CurlPath().empty()) << "curl is needed";
    NginxOrigin origin;
    ASSERT_TRUE(origin.ready()) << origin.error();
    ProxyProcess proxy("[Global]\nListenAddress = ::1\n");
    ASSERT_TRUE(proxy.ready()) << proxy.Output();
    TempDir tmp;
    const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/page100k.html";
    const std::string v6_proxy = "http://[::1]:" + std::to_string(proxy.port());
    const Fetched f = Curl(v6_proxy, {url}, tmp);
    ASSERT_EQ(f.exit, 0) << f.output;
    EXPECT_EQ(f.status, 200);
    EXPECT_TRUE(f.body == origin.File("/page100k.html")) << f.body.substr(0, 400);
    // The proxy's own pages answer to their address too.
    const Fetched own = Curl(v6_proxy, {"http://[::1]:" + std::to_string(proxy.port()) + "/"}, tmp);
    EXPECT_EQ(own.exit, 0) << own.output;
    EXPECT_EQ(own.status, 200);
    const Fetched v4 = Curl(proxy.ProxyUrl(), {url}, tmp);
    EXPECT_NE(v4.exit, 0) << v4.output;
    EXPECT_TRUE(proxy.StoppedCleanly());
}

// An external proxy at an IPv6 literal, from the configuration file: requests go to it there.
TEST(Ipv6Curl, AnExternalProxyAtAnIpv6Literal) {
    ASSERT_FALSE(test::CurlPath().empty()) << "curl is needed";
    test::OriginServer upstream(
        [](test::RawConn& c) {
            test::RawMessage m;
            while (c.ReadRequest(&m))
                c.Send("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nupstream");
        },
        AF_INET6);
    ProxyProcess proxy("[Global]\nEnableProxy = TRUE\n[Proxies]\n>[::1]:" + std::to_string(upstream.port()) +
                       "\n");
    ASSERT_TRUE(proxy.ready()) << proxy.Output();
    TempDir tmp;
    const Fetched f = Curl(proxy.ProxyUrl(), {"http://site.invalid/page"}, tmp);
    ASSERT_EQ(f.exit, 0) << f.output;
    EXPECT_EQ(f.body, "upstream");
    ASSERT_EQ(upstream.requests().size(), 1u);
    EXPECT_EQ(upstream.requests()[0].StartLine(), "GET http://site.invalid/page HTTP/1.1");
    EXPECT_TRUE(proxy.StoppedCleanly());
}

} // namespace
} // namespace sievo
