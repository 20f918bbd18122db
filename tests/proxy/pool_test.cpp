// The keep-alive pool: what may be stored and taken, eviction, and the listener's watch.

#include "core/conn.h"
#include "core/proxy_entry.h"
#include "core/request_info.h"
#include "proxy/listener.h"
#include "proxy/pool.h"
#include "support/log_capture.h"
#include "transport/sock_addr.h"
#include "transport/sock_ops.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace sievo {
namespace {

// A server connection as the request cycle leaves it: a socket (one end of a pair whose other
// end the test keeps), its peer, its request.
struct Remote {
    Remote(const char* method, const char* host, uint16_t port, uint32_t addr = 0x0100007F) {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        sock = sv[0];
        far = sv[1];
        std::snprintf(req.line, sizeof req.line, "%s http://%s/ HTTP/1.1", method, host);
        req.method = req.line;
        req.method_len = uint16_t(std::strlen(method));
        req.host = req.line + req.method_len + 8;
        req.host_len = uint16_t(std::strlen(host));
        req.port = port;
        peer = PeerFromV4(addr, port);
        conn.socket = &sock;
        conn.peer = &peer;
        conn.request = &req;
        conn.ops = &SockOps;
        conn.flags = ConnFlags::KeepAlive | ConnFlags::BodyDone;
        conn.ConnId = ++next_id;
    }
    ~Remote() {
        if (sock != kNoSocket) close(sock);
        close(far);
    }
    // True when the pooled end was closed (the far end reads the end of the stream).
    bool FarSeesClose() {
        pollfd p{far, POLLIN, 0};
        char c;
        return poll(&p, 1, 1000) == 1 && recv(far, &c, 1, MSG_DONTWAIT) == 0;
    }

    static inline int next_id = 0;
    int sock, far;
    RequestInfo req;
    PeerAddr peer{};
    Conn conn;
};

class PoolTest : public ::testing::Test {
protected:
    void TearDown() override { PoolCloseAll(); }
    test::LogCapture log;
};

TEST_F(PoolTest, StoresOnlyFinishedKeptAliveServerConnections) {
    Remote not_kept("GET", "a.example", 80);
    not_kept.conn.Clear(ConnFlags::KeepAlive);
    Remote unfinished("GET", "a.example", 80);
    unfinished.conn.Clear(ConnFlags::BodyDone);
    Remote browser("GET", "a.example", 80);
    browser.conn.Set(ConnFlags::BrowserSide);
    for (Remote* r : {&not_kept, &unfinished, &browser})
        EXPECT_EQ(PoolStore(r->conn), 0);
    EXPECT_EQ(PoolCount(), 0);

    Remote good("GET", "a.example", 80);
    const int fd = good.sock;
    ASSERT_EQ(PoolStore(good.conn), 1);
    EXPECT_EQ(good.sock, kNoSocket); // the pool owns it now
    EXPECT_TRUE(log.Has("wConnection stored: " + std::to_string(good.conn.ConnId)));

    Remote next("GET", "a.example", 80);
    close(next.sock);
    next.sock = kNoSocket;
    ASSERT_EQ(PoolTake(next.conn), 1);
    EXPECT_EQ(next.sock, fd);
    EXPECT_TRUE(log.Has("wConnection Reused: " + std::to_string(good.conn.ConnId) + "->" +
                        std::to_string(next.conn.ConnId)));
    EXPECT_EQ(PoolCount(), 0);
}

TEST_F(PoolTest, TakesOnlyWhatFitsTheRequest) {
    Remote stored("GET", "a.example", 80);
    ASSERT_EQ(PoolStore(stored.conn), 1);
    struct {
        const char* method;
        const char* host;
        uint16_t port;
        uint32_t addr;
    } misses[] = {
        {"POST", "a.example", 80, 0x0100007F}, {"PUT", "a.example", 80, 0x0100007F},
        {"GET", "b.example", 80, 0x0100007F},  {"GET", "a.example", 81, 0x0100007F},
        {"GET", "a.example", 80, 0x0200007F},  {"CONNECT", "a.example", 80, 0x0100007F},
    };
    for (const auto& m : misses) {
        SCOPED_TRACE(std::string(m.method) + " " + m.host);
        Remote r(m.method, m.host, m.port, m.addr);
        EXPECT_EQ(PoolTake(r.conn), 0);
    }
    Remote ssl_ops("GET", "a.example", 80);
    ConnOps other = SockOps;
    ssl_ops.conn.ops = &other;
    EXPECT_EQ(PoolTake(ssl_ops.conn), 0);
    EXPECT_EQ(PoolCount(), 1);
}

TEST_F(PoolTest, AnOrdinaryProxyConnectionServesEveryHost) {
    ProxyEntry proxy;
    proxy.host = "proxy.example";
    Remote stored("GET", "a.example", 3128);
    stored.req.proxy = &proxy;
    ASSERT_EQ(PoolStore(stored.conn), 1);
    Remote other("GET", "b.example", 3128);
    other.req.proxy = &proxy;
    EXPECT_EQ(PoolTake(other.conn), 1);

    // Entered with CONNECT, the connection belongs to its host.
    proxy.Mark(ProxyMarks::Tunnel);
    Remote tunnel("GET", "a.example", 3128);
    tunnel.req.proxy = &proxy;
    ASSERT_EQ(PoolStore(tunnel.conn), 1);
    Remote third("GET", "b.example", 3128);
    third.req.proxy = &proxy;
    EXPECT_EQ(PoolTake(third.conn), 0);
}

TEST_F(PoolTest, ANinthConnectionClosesTheOldest) {
    std::vector<std::unique_ptr<Remote>> rs;
    for (int i = 0; i < kPoolSlots + 1; ++i) {
        rs.push_back(std::make_unique<Remote>("GET", ("h" + std::to_string(i)).c_str(), 80));
        ASSERT_EQ(PoolStore(rs.back()->conn), 1);
        usleep(2000); // distinct stored-at times
    }
    EXPECT_EQ(PoolCount(), kPoolSlots);
    EXPECT_TRUE(rs[0]->FarSeesClose());
    Remote first("GET", "h0", 80);
    EXPECT_EQ(PoolTake(first.conn), 0);
    Remote last("GET", "h8", 80);
    EXPECT_EQ(PoolTake(last.conn), 1);
}

TEST_F(PoolTest, TheListenersWatchDropsConnectionsTheServerClosed) {
    Remote quiet("GET", "quiet.example", 80);
    Remote closing("GET", "closing.example", 80);
    ASSERT_EQ(PoolStore(quiet.conn), 1);
    ASSERT_EQ(PoolStore(closing.conn), 1);
    shutdown(closing.far, SHUT_WR); // the server ends its idle connection

    WaitSet set;
    EXPECT_EQ(PoolAddToSet(set), 2);
    EXPECT_EQ(set.count, 2);
    EXPECT_EQ(PoolAddToSet(set), 2); // each socket once
    EXPECT_EQ(set.count, 2);
    ASSERT_EQ(poll(set.fds, nfds_t(set.count), 1000), 1);
    EXPECT_EQ(PoolCheck(set), 1);
    EXPECT_TRUE(log.Has("wConnection Time-Out: " + std::to_string(closing.conn.ConnId)));
    EXPECT_EQ(PoolCount(), 1);
    PoolCloseAll();
    EXPECT_EQ(PoolCount(), 0);
    EXPECT_TRUE(quiet.FarSeesClose());
}

TEST(HostHash, TellsHostsAndPortsApart) {
    Remote a("GET", "www.example.org", 80), b("GET", "www.example.org", 8080),
        c("GET", "www.example.com", 80);
    EXPECT_NE(HostHash(a.conn), HostHash(b.conn));
    EXPECT_NE(HostHash(a.conn), HostHash(c.conn));
    Remote empty("GET", "", 0);
    EXPECT_EQ(HostHash(empty.conn), 0xAAAAAAAAu);
    Remote one("GET", "A", 1);
    EXPECT_EQ(HostHash(one.conn), ((0xAAAAAAAAu << 3 | 0xAAAAAAAAu >> 29) ^ 'A') + 1);
}

} // namespace
} // namespace sievo
