// Addresses of both families: literals, the order of attempts, and connecting past a dead one.

#include "support/free_port.h"
#include "transport/happy_connect.h"
#include "transport/sock_addr.h"
#include "transport/sock_ops.h"
#include "transport/sock_registry.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

namespace sievo {
namespace {

using test::BoundPort;
using test::BoundPort6;
using test::FreePort;
using test::ListenLoopback;
using test::ListenLoopback6;

// Takes the port in host order and stores it in network order. The struct starts zeroed, so the
// scope and flow fields stay 0 and do not disturb a comparison.
PeerAddr V6(const char* text, uint16_t port) {
    PeerAddr a{};
    a.v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &a.v6.sin6_addr);
    a.v6.sin6_port = htons(port);
    return a;
}

PeerAddr V4(const char* text, uint16_t port) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    // s_addr is already in network order, while the port is passed on in host order.
    return PeerFromV4(a.s_addr, port);
}

std::string Text(const PeerAddr& a) {
    char t[kAddrTextSize];
    PeerAddrText(a, t, sizeof t);
    return t;
}

TEST(Ipv6Literal, BracketedAddressesOnly) {
    // name is what HostName gives, and it is checked for refused literals too: brackets and port
    // are stripped whether or not the inside is a valid address, and a zone id stays in the name.
    struct Case {
        const char* host;
        bool literal;
        const char* name;
    } cases[] = {
        {"[::1]", true, "::1"},
        {"[::1]:8080", true, "::1"},
        {"[2001:db8::1]/x", true, "2001:db8::1"},
        {"[::ffff:127.0.0.1]", true, "::ffff:127.0.0.1"},
        {"[fe80::1%eth0]", false, "fe80::1%eth0"}, // a zone id
        {"[fe80::1%25eth0]:80", false, "fe80::1%25eth0"},
        {"[::1", false, "::1"},
        {"[]", false, ""},
        {"[127.0.0.1]", false, "127.0.0.1"},
        {"[not:an:address]", false, "not:an:address"},
        {"[::1::2]", false, "::1::2"},
        {"example.org:80", false, "example.org"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(IsIpv6Literal(c.host, 0), c.literal);
        EXPECT_EQ(HostName(c.host, 0), c.name);
    }
    // Only len bytes count: the "]" beyond them is not the literal's.
    EXPECT_FALSE(IsIpv6Literal("[::1]", 4));
    // The first 8 bytes are "[::1]:81", so the text behind them plays no part.
    EXPECT_EQ(HostName("[::1]:81 more", 8), "::1");
}

TEST(InterleaveFamilies, AlternatesStartingWithTheFirstFamily) {
    std::vector<PeerAddr> a{V6("2001:db8::1", 80), V6("2001:db8::2", 80), V6("2001:db8::3", 80),
                            V4("192.0.2.1", 80), V4("192.0.2.2", 80)};
    // Three addresses of one family and two of the other become 6, 4, 6, 4, 6. Order within a
    // family is kept, and whatever is left of the longer one goes to the end.
    InterleaveFamilies(a);
    std::vector<std::string> got;
    for (const PeerAddr& p : a)
        got.push_back(Text(p));
    EXPECT_EQ(got, (std::vector<std::string>{"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2",
                                             "2001:db8::3"}));

    // Here IPv4 comes first and the list alternates already, so it must come out unchanged.
    std::vector<PeerAddr> b{V4("192.0.2.1", 80), V6("::1", 80), V4("192.0.2.2", 80)};
    InterleaveFamilies(b);
    EXPECT_EQ(Text(b[0]), "192.0.2.1");
    EXPECT_EQ(Text(b[1]), "::1");
    EXPECT_EQ(Text(b[2]), "192.0.2.2");
}

TEST(ResolveAll, NumericAddressesOfBothFamiliesCarryThePort) {
    std::vector<PeerAddr> out;
    ASSERT_TRUE(ResolveAll("::1", 8080, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(SamePeer(out[0], V6("::1", 8080)));
    ASSERT_TRUE(ResolveAll("127.0.0.1", 81, out));
    // out still held ::1 from the call before. Finding the new address at index 0 shows that
    // ResolveAll replaces the contents.
    EXPECT_TRUE(SamePeer(out[0], V4("127.0.0.1", 81)));
    EXPECT_FALSE(SamePeer(V4("127.0.0.1", 81), V4("127.0.0.1", 82)));
    // The top-level name "invalid" is reserved and does not resolve; the next line names an
    // interface that is not there.
    EXPECT_FALSE(ResolveAll("no-such-host.invalid", 80, out));
    EXPECT_FALSE(ResolveAll("fe80::1%nosuchif0", 80, out));
}

// A listener on ::1 whose accept queue is full drops further SYNs: a path where connect hangs.
struct DeadV6 {
    // Set before the constructor body runs, which needs it for port().
    int listener = ListenLoopback6(0, 0);
    std::vector<int> fillers;
    DeadV6() {
        if (listener < 0) return;
        const PeerAddr a = V6("::1", static_cast<uint16_t>(port()));
        // Connects without blocking and waits up to 100 ms for each socket to become writable. A
        // poll that returns 0 means the handshake got no answer, so the queue is full. The sockets
        // stay open in fillers, since closing them could let the queue accept again.
        for (int i = 0; i < 8; i++) { // until one no longer completes
            int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            fillers.push_back(fd);
            (void)connect(fd, &a.sa, sizeof a.v6);
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 100) == 0) return;
        }
    }
    ~DeadV6() {
        for (int fd : fillers)
            close(fd);
        if (listener >= 0) close(listener);
    }
    int port() const { return BoundPort6(listener); }
};

TEST(HappyConnect, ADeadFirstAddressLosesToTheNext) {
    DeadV6 dead;
    ASSERT_GE(dead.listener, 0) << "no ::1 here";
    int live = ListenLoopback();
    ASSERT_GE(live, 0);
    // The hanging address goes first, so success depends on the second being tried while the first
    // is still pending.
    const std::vector<PeerAddr> addrs{V6("::1", static_cast<uint16_t>(dead.port())),
                                      V4("127.0.0.1", static_cast<uint16_t>(BoundPort(live)))};
    // Taken beforehand because other sockets may be registered already; after the race just the
    // winner may have been added.
    const int registered = SockRegisteredCount();
    const HappyResult r = HappyConnect(addrs, kAttemptHeadStartMs, 10000, nullptr);
    ASSERT_NE(r.sock, kNoSocket) << r.error;
    // The winner is an index into addrs.
    EXPECT_EQ(r.winner, 1);
    EXPECT_EQ(SockRegisteredCount(), registered + 1); // the loser was released
    int got = accept(live, nullptr, nullptr);
    EXPECT_GE(got, 0);
    EXPECT_EQ(send(r.sock, "x", 1, MSG_NOSIGNAL), 1); // blocking again, and connected
    char c = 0;
    // The byte arrives on the socket accepted from the live listener, which proves that r.sock
    // leads there and not to ::1.
    EXPECT_EQ(recv(got, &c, 1, 0), 1);
    close(got);
    (void)SockRelease(r.sock);
    close(live);
}

TEST(HappyConnect, RefusedAddressesFallThroughAtOnceAndAllRefusedFails) {
    int live = ListenLoopback6();
    ASSERT_GE(live, 0) << "no ::1 here";
    // Nothing listens on this port, so a connect to it is refused at once instead of hanging.
    const uint16_t closed = static_cast<uint16_t>(FreePort());
    const std::vector<PeerAddr> addrs{V4("127.0.0.1", closed),
                                      V6("::1", static_cast<uint16_t>(BoundPort6(live)))};
    // With a head start of 60000 ms, waiting it out would hold the second address back for a
    // minute. The refusal must start it straight away.
    HappyResult r = HappyConnect(addrs, 60000, 10000, nullptr); // a refusal needs no head start
    ASSERT_NE(r.sock, kNoSocket);
    EXPECT_EQ(r.winner, 1);
    (void)SockRelease(r.sock);
    close(live);

    r = HappyConnect(std::vector<PeerAddr>{V4("127.0.0.1", closed), V6("::1", closed)}, kAttemptHeadStartMs,
                     10000, nullptr);
    EXPECT_EQ(r.sock, kNoSocket);
    // When no address is left, the error of the failed attempts is handed back beside kNoSocket.
    EXPECT_EQ(r.error, ECONNREFUSED);
}

} // namespace
} // namespace sievo
