/*
 * Checks who may connect to the listening port: first the address decisions alone, from tables,
 * then a running listener over real sockets. A socket test sets the flags, range and address in
 * the globals, starts the listener, connects from chosen loopback addresses and compares the reply
 * with the log lines, status lines and message boxes. The fixture keeps a UI thread running all
 * the while, because the listener can wait for it. Settings must be in place before the listener
 * starts, and the listener must have stopped before the UI thread ends.
 */
#include "proxy/listener.h"

#include "core/app_state.h"
#include "log/log.h"
#include "platform/posix.h"
#include "support/free_port.h"
#include "support/line_sink.h"
#include "support/recording_ui.h"
#include "support/temp_dir.h"
#include "transport/sock_addr.h"
#include "transport/sock_registry.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace sievo {
namespace {

// The value stays in network byte order, as inet_pton writes it. Peers and range limits are passed
// in this form, so AccessAllowed has to convert before it compares.
uint32_t Ip(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

TEST(AccessAllowed, LoopbackAlwaysOthersOnlyInsideTheRangeWhenPromiscuous) {
    const uint32_t lo = Ip("192.168.0.1"), hi = Ip("192.168.0.254");
    struct {
        const char* peer;
        bool promiscuous;
        uint32_t low, high;
        int allowed;
    } cases[] = {
        {"127.0.0.1", false, 0, 0, 1},
        {"127.0.0.1", true, lo, hi, 1},
        {"127.0.0.2", false, 0, 0, 0},
        {"192.168.0.7", false, lo, hi, 0}, // range without Promiscuous admits nobody
        {"192.168.0.7", true, lo, hi, 1},
        {"192.168.0.1", true, lo, hi, 1},
        {"192.168.0.254", true, lo, hi, 1},
        {"192.168.0.255", true, lo, hi, 0},
        {"192.168.1.7", true, lo, hi, 0},
        {"10.0.0.1", true, 0, 0, 0}, // no range set: only loopback
        // Compared as numbers in host order: a byte-order mistake would admit this one.
        {"1.0.168.192", true, lo, hi, 0},
        {"192.167.255.255", true, lo, hi, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccessAllowed(Ip(c.peer), c.promiscuous, c.low, c.high), c.allowed) << c.peer;
}

// Tries IPv4 first, then IPv6. The port stays 0, so a socket bound to the result gets a free one
// from the system. Text that is neither form leaves the family 0.
PeerAddr Peer(const char* text) {
    PeerAddr a{};
    if (inet_pton(AF_INET, text, &a.v4.sin_addr) == 1)
        a.sa.sa_family = AF_INET;
    else if (inet_pton(AF_INET6, text, &a.v6.sin6_addr) == 1)
        a.sa.sa_family = AF_INET6;
    return a;
}

TEST(AccessAllowed, PeersOfBothFamilies) {
    const uint32_t lo = Ip("192.168.0.1"), hi = Ip("192.168.0.254");
    struct {
        const char* peer;
        bool promiscuous;
        int allowed;
        const char* v4; // what the client thread is told
    } cases[] = {
        {"127.0.0.1", false, 1, "127.0.0.1"},
        {"::1", false, 1, "127.0.0.1"},
        {"::1", true, 1, "127.0.0.1"},
        {"::ffff:127.0.0.1", false, 1, "127.0.0.1"},
        {"::ffff:192.168.0.7", true, 1, "192.168.0.7"},
        {"::ffff:192.168.0.7", false, 0, "192.168.0.7"},
        {"::ffff:192.168.1.7", true, 0, "192.168.1.7"},
        {"::2", true, 0, nullptr},
        {"fe80::1", true, 0, nullptr},
        {"2001:db8::7", true, 0, nullptr},
        {"::127.0.0.1", true, 0, nullptr}, // IPv4-compatible form: not the local machine
    };
    for (const auto& c : cases) {
        uint32_t v4 = 0;
        EXPECT_EQ(PeerAllowed(Peer(c.peer), c.promiscuous, lo, hi, &v4), c.allowed) << c.peer;
        // The IPv4 form is checked for refused peers too, such as ::ffff:192.168.1.7. It is not
        // looked at where the peer has none.
        if (c.v4) {
            EXPECT_EQ(v4, Ip(c.v4)) << c.peer;
        }
    }
}

// Promiscuous replaces the address by the wildcard but keeps its family: ::1 becomes ::, never
// 0.0.0.0. Only plain numeric text is taken, so brackets and host names fail.
TEST(ListenBindAddress, OwnAddressOrTheWildcardOfItsFamily) {
    struct {
        const char* text;
        bool promiscuous;
        int ok;
        int family;
        const char* bound;
    } cases[] = {
        {"", false, 1, AF_INET, "127.0.0.1"},
        {"", true, 1, AF_INET, "0.0.0.0"},
        {"::1", false, 1, AF_INET6, "::1"},
        {"::1", true, 1, AF_INET6, "::"},
        {"10.1.2.3", false, 1, AF_INET, "10.1.2.3"},
        {"[::1]", false, 0, 0, ""},
        {"localhost", false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        PeerAddr a{};
        ASSERT_EQ(ListenBindAddress(c.text, c.promiscuous, 8123, &a), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(a.sa.sa_family, c.family) << c.text;
        char text[64];
        PeerAddrText(a, text, sizeof text);
        EXPECT_STREQ(text, c.bound) << c.text;
        // Holds for the IPv6 rows as well, since the port lies at the same offset in both address
        // structures.
        EXPECT_EQ(ntohs(a.v4.sin_port), 8123) << c.text;
    }
}

using test::LineSink;

using test::FreePort;

// Connects from `source` to 127.0.0.1:port, sends a request and returns what came back
// before the connection closed ("" when it was closed at once).
// With an IPv6 source (::1) the connection goes to ::1.
std::string Exchange(const char* source, int port) {
    PeerAddr src = Peer(source);
    PeerAddr dst = Peer(src.sa.sa_family == AF_INET6 ? "::1" : "127.0.0.1");
    SetPeerPort(dst, uint16_t(port));
    int fd = socket(src.sa.sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(fd, &src.sa, PeerAddrLen(src)) != 0) {
        close(fd);
        return "<bind>";
    }
    if (connect(fd, &dst.sa, PeerAddrLen(dst)) != 0) {
        close(fd);
        return "<connect>";
    }
    // Names under .invalid never resolve, so a reply comes from the proxy itself and no outside
    // server is needed.
    const char req[] = "GET http://sievomat-test.invalid/ HTTP/1.0\r\n\r\n";
    // A refusal may already have closed the connection; without MSG_NOSIGNAL the write could raise
    // SIGPIPE and end the whole test program.
    send(fd, req, sizeof req - 1, MSG_NOSIGNAL);
    std::string got;
    char buf[4096];
    // Ends on close, on an error or after 10 s of silence, and returns what had arrived by then. A
    // reset before the first byte therefore also gives "".
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    close(fd);
    return got;
}

// scope is declared after ui because it is built from its address; members are destroyed in
// reverse, so it goes first.
class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogResetForTest();
        EXPECT_TRUE(LogOpen(&sink));
        gApp = AppState{};
        SettingsFlags = 0;
        ListenStop = false;
        port = FreePort();
        Port = port;
        EXPECT_TRUE(ui.CreateMainWindow());
        // The UI thread runs as in the program: the listener waits for it at times.
        ui_thread = std::thread([this] { (void)ui.Run(); }); // checked
        // Until Run has taken over on its own thread, OnUiThread can still answer true on this
        // one.
        WaitFor([this] { return !ui.OnUiThread(); });
    }
    // The order matters: the listener may be waiting for the UI thread, so it must leave the
    // listening state before Quit. The log closes last, once the UI thread has been joined.
    void TearDown() override {
        KillConnections(false);
        WaitFor([] { return ListenerStatus() != kListenerListening; });
        ui.Quit(0);
        ui_thread.join();
        LogClose();
    }
    // Polls for about 5 s at most (1000 sleeps of 5 ms) and tests once more after the last sleep.
    static bool WaitFor(const std::function<bool()>& cond) {
        for (int i = 0; i < 1000; ++i) {
            if (cond()) return true;
            SleepMs(5);
        }
        return cond();
    }
    void StartAndWait() {
        ASSERT_EQ(ListenerStart(port), 1);
        ASSERT_TRUE(WaitFor([] { return ListenerStatus() == kListenerListening && !ListenStop; }));
        // The listener reports itself listening a moment before it posts its status line.
        ASSERT_TRUE(WaitFor([this] { return !ui.Statuses().empty(); }));
    }

    LineSink sink;
    test::RecordingUi ui;
    test::UiScope scope{&ui};
    std::thread ui_thread;
    int port = 0;
};

TEST_F(ListenerTest, AnnouncesItselfAndServesLoopback) {
    StartAndWait();
    EXPECT_EQ(sink.Count("WListening on port " + std::to_string(port)), 1);
    auto st = ui.Statuses();
    ASSERT_FALSE(st.empty());
    EXPECT_EQ(st[0], "--- waiting for connections on " + std::to_string(port) + " ---");
    // rfind with position 0 asks whether the reply starts with this text; the status code does not
    // matter here.
    EXPECT_EQ(Exchange("127.0.0.1", port).rfind("HTTP/1.", 0), 0u);
    EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(ListenerTest, RefusesOutsidersOnceWithAWarningThenSilently) {
    SettingsFlags = kSfPromiscuous;
    gApp.AccessLow = Ip("127.0.0.10");
    gApp.AccessHigh = Ip("127.0.0.20");
    StartAndWait();
    EXPECT_EQ(Exchange("127.0.0.2", port), "");
    // The second outsider is refused in the same way but adds neither a log line nor a box.
    EXPECT_EQ(Exchange("127.0.0.3", port), "");
    EXPECT_EQ(Exchange("127.0.0.15", port).rfind("HTTP/1.", 0), 0u);
    EXPECT_EQ(sink.Count("R*** Received external connection from [127.0.0.2] ***"), 1);
    EXPECT_EQ(sink.Count("R*** Received external connection from [127.0.0.3] ***"), 0);
    auto boxes = ui.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, kAppErrorTitle);
    EXPECT_NE(boxes[0].text.find("detected from the IP address [127.0.0.2]."), std::string::npos);
}

TEST_F(ListenerTest, WithoutPromiscuousOnlyLoopbackIsAdmitted) {
    gApp.AccessLow = Ip("127.0.0.1");
    gApp.AccessHigh = Ip("127.0.0.255");
    StartAndWait();
    EXPECT_EQ(Exchange("127.0.0.5", port), "");
    EXPECT_EQ(Exchange("127.0.0.1", port).rfind("HTTP/1.", 0), 0u);
}

TEST_F(ListenerTest, OnIpv6LoopbackTheSameRulesHold) {
    gApp.ListenAddress = "::1";
    StartAndWait();
    EXPECT_EQ(Exchange("::1", port).rfind("HTTP/1.", 0), 0u);
    EXPECT_EQ(Exchange("127.0.0.1", port), "<connect>"); // bound to ::1 alone
    KillConnections(false);
    // The old listener must be gone before the next start, which binds the same port again.
    ASSERT_TRUE(WaitFor([] { return ListenerStatus() == kListenerEnded; }));

    // Every address of both families; IPv4 peers are held to the range as ever.
    SettingsFlags = kSfPromiscuous;
    gApp.AccessLow = Ip("127.0.0.10");
    gApp.AccessHigh = Ip("127.0.0.20");
    StartAndWait();
    EXPECT_EQ(Exchange("::1", port).rfind("HTTP/1.", 0), 0u);
    EXPECT_EQ(Exchange("127.0.0.1", port).rfind("HTTP/1.", 0), 0u);
    EXPECT_EQ(Exchange("127.0.0.15", port).rfind("HTTP/1.", 0), 0u);
    EXPECT_EQ(Exchange("127.0.0.2", port), "");
    // The refusal closes the connection before the warning is logged.
    EXPECT_TRUE(WaitFor(
        [this] { return sink.Count("R*** Received external connection from [127.0.0.2] ***") == 1; }));
}

TEST_F(ListenerTest, PortInUseIsLoggedAndTheListenerEnds) {
    int blocker = test::ListenLoopback(port, 1);
    ASSERT_GE(blocker, 0);
    // The start itself succeeds even though the port is taken; the failed bind shows only later,
    // in the status.
    ASSERT_EQ(ListenerStart(port), 1);
    ASSERT_TRUE(WaitFor([] { return ListenerStatus() == kListenerBindFailed; }));
    EXPECT_EQ(sink.Count("RError binding to listener port"), 1);
    EXPECT_EQ(SockRangeGet().listener, -1);
    close(blocker);
}

TEST_F(ListenerTest, AKillWhileTheListenerStartsStopsItToo) {
    // Before the new listener has bound its port: it must not undo the kill and listen on.
    ASSERT_EQ(ListenerStart(port), 1);
    KillConnections(false);
    EXPECT_TRUE(WaitFor([] { return ListenerStatus() == kListenerEnded; }));
}

TEST_F(ListenerTest, KillConnectionsReleasesBlockedCallsAndTouchesOnlySockets) {
    StartAndWait();
    int pair[2];
    // pair[1] stays open and silent, so the receive below cannot end by itself.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    SockRegister(pair[0]);
    test::TempDir dir;
    int file = open(dir.Write("f", "data").c_str(), O_RDONLY | O_CLOEXEC);
    SockRegister(file); // a mistake: a file must survive it
    EXPECT_EQ(SockRangeGet().highest, std::max(pair[0], file));

    std::atomic<int> got{99};
    std::thread reader([&] {
        char b;
        got = int(recv(pair[0], &b, 1, 0));
    });
    // Gives the reader time to block in recv before the kill.
    SleepMs(50);
    KillConnections(false);
    reader.join(); // would hang if the blocked receive were not released
    EXPECT_LE(got.load(), 0);
    EXPECT_TRUE(WaitFor([] { return ListenerStatus() == kListenerEnded; }));
    EXPECT_EQ(SockRegisteredCount(), 0);
    EXPECT_EQ(SockRangeGet().lowest, 0);

    // The killed number stays taken until its owner releases it; the file is untouched.
    char b;
    EXPECT_LE(recv(pair[0], &b, 1, MSG_DONTWAIT), 0);
    // The kill emptied the registry but left the descriptor open, so its owner can still release
    // it with success.
    EXPECT_EQ(SockRelease(pair[0]), 0);
    close(pair[1]);
    char text[8] = {};
    EXPECT_EQ(pread(file, text, 4, 0), 4);
    EXPECT_STREQ(text, "data");
    close(file);

    // Set while stopped: a second call changes nothing.
    KillConnections(false);
    EXPECT_TRUE(ListenStop.load());
}

TEST_F(ListenerTest, RestartListensAgainOnTheCurrentPort) {
    StartAndWait();
    int next = FreePort();
    // KillConnections takes no port: the restarted listener finds the new one in this global, so
    // it is set first.
    Port = next;
    (void)ui.Call([] { KillConnections(true); }); // checked
    ASSERT_TRUE(WaitFor([] { return ListenerStatus() == kListenerListening && !ListenStop; }));
    // As in StartAndWait, the status line comes a moment later.
    ASSERT_TRUE(WaitFor([this] { return ui.Statuses().size() >= 3; }));
    auto st = ui.Statuses();
    EXPECT_EQ(st[1], "-- Aborting --");
    EXPECT_EQ(st.back(), "--- waiting for connections on " + std::to_string(next) + " ---");
    EXPECT_EQ(Exchange("127.0.0.1", next).rfind("HTTP/1.", 0), 0u);
}

TEST_F(ListenerTest, RegistryMarksWidenAndResetKeepsOpenSockets) {
    int a = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0),
        b = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // b goes in first so that the second registration has to widen the range.
    SockRegister(b);
    SockRegister(a);
    EXPECT_EQ(SockRangeGet().lowest, std::min(a, b));
    EXPECT_EQ(SockRangeGet().highest, std::max(a, b));
    // Only the marks are cleared; both sockets stay registered and can still be released one by
    // one.
    SockRangeReset();
    EXPECT_EQ(SockRangeGet().lowest, 0);
    EXPECT_EQ(SockRegisteredCount(), 2);
    EXPECT_EQ(SockRelease(a), 0);
    EXPECT_EQ(SockRelease(b), 0);
    EXPECT_EQ(SockRegisteredCount(), 0);
}

} // namespace
} // namespace sievo
