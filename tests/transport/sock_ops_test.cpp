/*
 * Exercises the plain socket operations on real sockets: opening, reading, writing, liveness
 * checks, name lookup and the error replies a browser gets. Remote and Pair wire a Conn to
 * SockOps, so that a test drives one end through the code and the other through raw system calls.
 * The error tests put a ScriptConn in the browser's place and read back what was written to it.
 * TransportHooks() is shared by all tests, so a test or fixture that sets a hook clears it again.
 */
#include "core/request_info.h"
#include "support/free_port.h"
#include "support/script_conn.h"
#include "transport/conn_hooks.h"
#include "transport/header_write.h"
#include "transport/sock_addr.h"
#include "transport/sock_ops.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace sievo {
namespace {

using test::ScriptConn;

// The result is in network byte order, as inet_pton stores it, so it compares directly with
// s_addr. Text that is not a dotted address leaves the zero from the initializer.
uint32_t Ip(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// A listening socket on an ephemeral loopback port.
struct Listening {
    int fd = -1;
    uint16_t port = 0; // host order
    Listening() {
        fd = test::ListenLoopback();
        port = static_cast<uint16_t>(test::BoundPort(fd));
    }
    ~Listening() { Close(); }
    void Close() {
        // Runs once by hand in ClosedPort and again from the destructor; the -1 keeps the second
        // run from closing a descriptor number that has since been given to another socket.
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int Accept() { return ::accept(fd, nullptr, nullptr); }
};

// A port on 127.0.0.1 that nothing listens on.
uint16_t ClosedPort() {
    // The system picks a free port for the listener; closing it leaves a port number where a
    // connect is refused.
    Listening l;
    uint16_t p = l.port;
    l.Close();
    return p;
}

// The server side of a Session: its socket variable and peer record live beside it.
struct Remote {
    // conn holds pointers to sock and peer in this same object, so a Remote has to stay where it
    // was built and must not be copied.
    int sock = kNoSocket;
    PeerAddr peer{};
    Conn conn;
    Remote(uint32_t addr, uint16_t port) : peer(PeerFromV4(addr, port)) {
        conn.socket = &sock;
        conn.peer = &peer;
        conn.ops = &SockOps;
    }
    // Also runs after a test has closed the Conn itself, which is fine because closing an already
    // closed Conn returns 0.
    ~Remote() { (void)SockClose(conn); } // closing
};

TEST(SockOpen, ClosedPortOnThisHostGivesUpAtOnce) {
    Remote r(Ip("127.0.0.1"), ClosedPort());
    // 0 means give up, while the next test gets -1 for a refusal that may be tried again.
    EXPECT_EQ(SockOpen(r.conn), 0);
    EXPECT_EQ(r.sock, kNoSocket); // the failed socket is not left open
}

TEST(SockOpen, RefusedElsewhereMayBeRetried) {
    // 127.0.0.2 is loopback too, but not the address that gives up at once.
    Remote r(Ip("127.0.0.2"), ClosedPort());
    EXPECT_EQ(SockOpen(r.conn), -1);
    EXPECT_EQ(r.sock, kNoSocket);
}

TEST(SockOpen, ConnectsAndCarriesBytesBothWays) {
    Listening l;
    Remote r(Ip("127.0.0.1"), l.port);
    // The kernel completes the connect from the listener's backlog, so one thread can open first
    // and accept afterwards.
    ASSERT_EQ(SockOpen(r.conn), 1);
    EXPECT_FALSE(r.conn.Has(ConnFlags::Pooled));
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    ::getsockopt(r.sock, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
    EXPECT_EQ(nodelay, 1);

    int peer = l.Accept();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(SockWrite(r.conn, "ping", 4), 4);
    char b[8] = {};
    EXPECT_EQ(::recv(peer, b, sizeof b, 0), 4);
    EXPECT_EQ(std::string(b, 4), "ping");
    ::send(peer, "pong", 4, 0);
    EXPECT_EQ(SockRead(r.conn, b, sizeof b), 4);
    EXPECT_EQ(std::string(b, 4), "pong");
    ::close(peer);
    // An orderly end reads as 0 and leaves RecvFailed clear, so a caller can tell it from a broken
    // connection.
    EXPECT_EQ(SockRead(r.conn, b, sizeof b), 0); // end of stream
    EXPECT_FALSE(r.conn.Has(ConnFlags::RecvFailed));
    EXPECT_EQ(SockClose(r.conn), 0);
    EXPECT_EQ(r.sock, kNoSocket);
    // A second close finds kNoSocket and still reports 0.
    EXPECT_EQ(SockClose(r.conn), 0);
}

// A global because the hook is a plain function pointer and cannot capture the test's socket.
int g_pool_sock = kNoSocket;
int TakeFromPool(Conn& c) {
    *c.socket = g_pool_sock;
    return 1;
}

TEST(SockOpen, PooledConnectionIsTakenWithoutConnecting) {
    Listening l;
    // Never connected: the test only follows the descriptor. Once taken it sits in r.sock, and the
    // destructor of r closes it.
    int pooled = ::socket(AF_INET, SOCK_STREAM, 0);
    g_pool_sock = pooled;
    TransportHooks().pool_take = TakeFromPool;
    // The first test shows that a connect to such a port returns 0, so a result of 1 here can only
    // come from the pool.
    Remote r(Ip("127.0.0.1"), ClosedPort()); // a connect would fail
    EXPECT_EQ(SockOpen(r.conn), 1);
    TransportHooks().pool_take = nullptr;
    EXPECT_TRUE(r.conn.Has(ConnFlags::Pooled));
    EXPECT_EQ(r.sock, pooled);
}

// A connected pair: a as a server-side Conn, b the raw peer.
struct Pair {
    // Declared before r because r's initializer reads l.port; members are built in the order they
    // are declared.
    Listening l;
    Remote r{Ip("127.0.0.1"), l.port};
    int peer = -1;
    Pair() {
        // EXPECT and not ASSERT, since ASSERT returns from the function and GoogleTest does not
        // allow that in a constructor.
        EXPECT_EQ(SockOpen(r.conn), 1);
        peer = l.Accept();
    }
    ~Pair() {
        if (peer >= 0) ::close(peer);
    }
};

TEST(SockRead, TimeOutIsNotAFailure) {
    Pair p;
    p.r.conn.recv_timeout = 1;
    char b[4];
    // Silence gives -1 just as an error does; only the RecvFailed flag tells them apart. The read
    // after it shows that the connection is still usable.
    EXPECT_EQ(SockRead(p.r.conn, b, sizeof b), -1);
    EXPECT_FALSE(p.r.conn.Has(ConnFlags::RecvFailed));
    ::send(p.peer, "x", 1, 0);
    EXPECT_EQ(SockRead(p.r.conn, b, sizeof b), 1);
}

TEST(SockRead, ClosedSocketFails) {
    Pair p;
    ::shutdown(p.r.sock, SHUT_RDWR); // what KillConnections does to a socket in use
    char b[4];
    // Either an end of stream or an error is acceptable here, so the test asks only that no bytes
    // are reported.
    EXPECT_LE(SockRead(p.r.conn, b, sizeof b), 0);
    (void)SockClose(p.r.conn); // closing
    // The socket variable is kNoSocket by now, and both directions must refuse it with -1.
    EXPECT_EQ(SockRead(p.r.conn, b, sizeof b), -1);
    EXPECT_EQ(SockWrite(p.r.conn, "x", 1), -1);
    EXPECT_TRUE(p.r.conn.Has(ConnFlags::SendFailed));
}

TEST(SockWrite, PeerGoneFailsWithoutSignal) {
    Pair p;
    ::close(p.peer);
    p.peer = -1;
    std::string block(65536, 'x');
    int r = 0;
    // The first write to a closed peer can still succeed, because the kernel takes the bytes
    // before the peer's reset comes back. Repeating it brings the failure out, and 100 rounds of
    // 65536 bytes bound the loop if it never comes.
    for (int i = 0; i < 100 && r >= 0; ++i)
        r = SockWrite(p.r.conn, block.data(), static_cast<int>(block.size()));
    EXPECT_EQ(r, -1); // and the process is still here: no SIGPIPE
    EXPECT_TRUE(p.r.conn.Has(ConnFlags::SendFailed));
}

TEST(ClientAliveTest, SeesWritableWaitingAndGone) {
    Pair p;
    // The three answers are 1 for a connection with nothing to read, 2 when input is waiting and 0
    // when it is gone.
    EXPECT_EQ(ClientAlive(p.r.sock), 1);
    ::send(p.peer, "GET", 3, 0);
    // Waits for the bytes to arrive first, so that the 2 below does not depend on timing.
    EXPECT_EQ(WaitReadable(p.r.sock, 5), 1);
    EXPECT_EQ(ClientAlive(p.r.sock), 2);
    // Takes exactly the three bytes of "GET"; left unread, they would keep the answer at 2 in the
    // checks that follow.
    char b[4];
    (void)SockRead(p.r.conn, b, 3); // checked
    // A peer that ended its sending still reads: the answer it waits for can go out.
    ::shutdown(p.peer, SHUT_WR);
    EXPECT_EQ(WaitReadable(p.r.sock, 5), 1);
    EXPECT_EQ(ClientAlive(p.r.sock), 1);
    // Lingering with a time of zero makes close send a reset instead of an orderly end, so the
    // connection is really gone and not merely half closed.
    linger reset{1, 0};
    setsockopt(p.peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(p.peer);
    p.peer = -1;
    EXPECT_EQ(ClientAlive(p.r.sock), 0);
    EXPECT_EQ(ClientAlive(kNoSocket), 0);
}

TEST(ClientAliveTest, ASocketShutDownHereIsGone) {
    Pair p;
    ::shutdown(p.r.sock, SHUT_RDWR); // what KillConnections does to a socket in use
    EXPECT_EQ(ClientAlive(p.r.sock), 0);
}

TEST(WaitReadableTest, DataOrEndWithinTheTime) {
    Pair p;
    // A time of 0 looks once without waiting, and an idle connection answers 0.
    EXPECT_EQ(WaitReadable(p.r.sock, 0), 0);
    ::shutdown(p.peer, SHUT_WR);
    // The end of the stream counts as readable too, because a read would return at once.
    EXPECT_EQ(WaitReadable(p.r.sock, 5), 1);
}

// The error page the proxy writes around a snippet, reduced to what the tests check.
int FakeErrorPage(Conn& c, const char* snippet, const char* arg) {
    (void)WriteText(c, "[page:"); // checked
    (void)WriteText(c,
                    std::strstr(snippet, "err1'>") ? std::strstr(snippet, "err1'>") + 6 : snippet); // checked
    (void)WriteText(c, arg);                                                                        // checked
    (void)WriteText(c, "]");                                                                        // checked
    return 1;
}

// Puts FakeErrorPage in place of the real page writer. TearDown clears the proxy hooks as well, so
// a test here may set them without cleaning up.
class ErrorReplies : public ::testing::Test {
protected:
    void SetUp() override { TransportHooks().error_page = FakeErrorPage; }
    void TearDown() override {
        TransportHooks().error_page = nullptr;
        TransportHooks().proxy_resolve = nullptr;
        TransportHooks().proxy_failed = nullptr;
    }
    // Flushes first so that text still held in the chain is included. The text piles up over a
    // test; clear browser.written to look at one reply alone.
    std::string Sent() {
        (void)ChainFlush(browser); // checked
        return browser.written;
    }
    ScriptConn browser;
};

TEST_F(ErrorReplies, DottedAddressIsNotLookedUp) {
    EXPECT_EQ(ResolveHost(&browser, "10.1.2.3"), Ip("10.1.2.3"));
    EXPECT_EQ(ResolveHost(&browser, "localhost"), Ip("127.0.0.1"));
    EXPECT_EQ(Sent(), "");
}

TEST_F(ErrorReplies, UnknownHostGets400) {
    // The .invalid ending is reserved and never resolves, so the lookup fails on every network.
    EXPECT_EQ(ResolveHost(&browser, "no-such-host.invalid"), 0u);
    std::string s = Sent();
    // rfind with position 0 matches only at the very start, which makes this a prefix check on the
    // whole header.
    EXPECT_EQ(s.rfind("HTTP/1.1 400 Host Not Found\r\nContent-type: text/html\r\nConnection: close\r\n\r\n"
                      "[page:Host Name Lookup Failed",
                      0),
              0u)
        << s;
    EXPECT_NE(s.find("no-such-host.invalid]"), std::string::npos);
    // Without a browser there is nobody to send a page to, yet the result is the same 0.
    EXPECT_EQ(ResolveHost(nullptr, "no-such-host.invalid"), 0u);
}

struct Request {
    RequestInfo info;
    Remote remote{0, 0};
    explicit Request(const char* line, size_t host_len, uint16_t port) {
        std::strcpy(info.line, line);
        info.host = info.line;
        info.host_len = static_cast<uint16_t>(host_len);
        info.port = port;
        remote.conn.request = &info;
    }
};

TEST_F(ErrorReplies, ResolveStoresAddressAndPort) {
    Request rq("127.0.0.1:8081/index.html", 9, 8081);
    EXPECT_EQ(SockResolve(rq.remote.conn, &browser), 1);
    EXPECT_EQ(rq.remote.peer.sa.sa_family, AF_INET);
    EXPECT_EQ(rq.remote.peer.v4.sin_addr.s_addr, Ip("127.0.0.1"));
    EXPECT_EQ(ntohs(rq.remote.peer.v4.sin_port), 8081);

    Request bad("no-such-host.invalid/x", 20, 80);
    EXPECT_EQ(SockResolve(bad.remote.conn, &browser), 0);
    EXPECT_NE(Sent().find("400 Host Not Found"), std::string::npos);
}

// Answers with a fixed address and port, so any trace of the request's own port 80 in the result
// would show.
int FirstProxy(Conn&, Conn*, PeerAddr* out) {
    *out = PeerFromV4(Ip("10.0.0.9"), 3128);
    return 1;
}

TEST_F(ErrorReplies, ResolveThroughAnExternalProxy) {
    Request rq("example.org/", 11, 80);
    rq.info.proxy = reinterpret_cast<ProxyEntry*>(&rq); // only tested for presence here
    TransportHooks().proxy_resolve = FirstProxy;
    EXPECT_EQ(SockResolve(rq.remote.conn, &browser), 1);
    EXPECT_EQ(rq.remote.peer.v4.sin_addr.s_addr, Ip("10.0.0.9"));
    EXPECT_EQ(ntohs(rq.remote.peer.v4.sin_port), 3128);
}

const char* ProxyHost(Conn&) {
    return "proxy.example";
}

TEST_F(ErrorReplies, ConnectFailedNamesSiteOrProxy) {
    Request rq("example.org/path?q", 11, 80);
    ConnectFailed(rq.remote.conn, browser);
    // The fake page cuts the snippet after "err1'>" and does not fill in its %s, which is why the
    // %s stands here and the argument follows at the end.
    EXPECT_EQ(Sent(), "HTTP/1.1 502 Cannot Connect\r\nContent-type: text/html\r\nConnection: close\r\n\r\n"
                      "[page:Error connecting to site</span><p>\nThe Sievomat couldn't connect to...<br>\n"
                      "<span class='err2'> %s </span><br>\nThe site may be busy or the web server may be "
                      "down.\nexample.org/path?q]");
    // Drops the first reply so that the searches below can match only the proxy's page.
    browser.written.clear();
    rq.info.proxy = reinterpret_cast<ProxyEntry*>(&rq);
    TransportHooks().proxy_failed = ProxyHost;
    ConnectFailed(rq.remote.conn, browser);
    std::string s = Sent();
    EXPECT_NE(s.find("[page:Error connecting to proxy"), std::string::npos);
    EXPECT_NE(s.find("proxy.example]"), std::string::npos);
}

// A chunk's size line and its data leave together, every byte in order through a socket with
// far less room than they take; an empty first part is left out; a closed peer fails the write.
TEST(SockWriteBoth, SendsBothPartsInOrderAndFailsOnAClosedPeer) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // With a small send buffer, the 200007 bytes cannot be taken in one piece.
    int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    Conn conn;
    conn.socket = &fds[0];
    conn.ops = &SockOps;
    // Hexadecimal 30d40 is 200000, the size of data, as in a real chunk header.
    const std::string head = "30d40\r\n";
    std::string data(200000, 'x');
    // Scattered letters make a lost, repeated or swapped stretch show up in the comparison; plain
    // x would hide it.
    for (size_t i = 0; i < data.size(); i += 997)
        data[i] = static_cast<char>('a' + i % 26);
    std::string got;
    // Has to read while the main thread writes: with nobody draining the pair, the write could not
    // finish.
    std::thread reader([&] {
        char b[3000];
        ssize_t n;
        while ((n = ::recv(fds[1], b, sizeof b, 0)) > 0)
            got.append(b, static_cast<size_t>(n));
    });
    EXPECT_EQ(SockWriteBoth(conn, head.data(), int(head.size()), data.data(), int(data.size())),
              int(head.size() + data.size()));
    EXPECT_EQ(SockWriteBoth(conn, "", 0, "end", 3), 3);
    ::shutdown(fds[0], SHUT_WR);
    // The shutdown above ends the reader's loop, and got may be read only after this join.
    reader.join();
    EXPECT_EQ(got, head + data + "end");
    EXPECT_FALSE(conn.Has(ConnFlags::SendFailed));

    ::close(fds[1]);
    EXPECT_EQ(SockWriteBoth(conn, "1\r\n", 3, "z", 1), -1);
    EXPECT_TRUE(conn.Has(ConnFlags::SendFailed));
    ::close(fds[0]);
    conn.socket = nullptr;
}

} // namespace
} // namespace sievo
