/*
 * Runs the real listener on a free loopback port and checks whom it admits, what it reports, and
 * how it stops and starts again. The fixture resets the process-wide state, then runs a recording
 * UI on its own thread, because the listener calls into it. Tests start the listener, connect from
 * different 127.x.x.x source addresses, and compare the replies with the log lines, status lines
 * and message boxes recorded. Since the listener works on another thread, its state is polled with
 * a time limit.
 */
#include "proxy/listener.h"

#include "core/app_state.h"
#include "log/log.h"
#include "platform/posix.h"
#include "support/free_port.h"
#include "support/line_sink.h"
#include "support/recording_ui.h"
#include "support/temp_dir.h"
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

// Gives the address in network byte order, as a socket address holds it; text that does not parse
// leaves 0.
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

using test::LineSink;

using test::FreePort;

// Connects from `source` to 127.0.0.1:port, sends a request and returns what came back
// before the connection closed ("" when it was closed at once).
std::string Exchange(const char* source, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The source port stays 0, so the system picks a free one and only the address is fixed.
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = Ip(source);
    // The bracketed results keep a failed setup apart from "", which the tests read as a refusal.
    if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) return "<bind>";
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(uint16_t(port));
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
        close(fd);
        return "<connect>";
    }
    const char req[] = "GET http://sievomat-test.invalid/ HTTP/1.0\r\n\r\n";
    // The size less one leaves out the string's closing zero byte. MSG_NOSIGNAL matters for
    // refused peers: the listener may have closed already, and SIGPIPE would end the whole test
    // program.
    send(fd, req, sizeof req - 1, MSG_NOSIGNAL);
    std::string got;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Ten seconds of silence also end the loop, with whatever has arrived so far.
        if (poll(&p, 1, 10000) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // Zero is an orderly close and a negative value a reset; a refusal may show up as either.
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    close(fd);
    return got;
}

class ListenerTest : public ::testing::Test {
protected:
    // The log sink and the cleared globals come first, so that nothing from an earlier test is
    // counted in this one.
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
        // Once this thread no longer counts as the UI thread, Run has taken that role over, and
        // calls to the UI are served there.
        WaitFor([this] { return !ui.OnUiThread(); });
    }
    // The listener must leave its listening state while the UI thread still runs, since it may be
    // waiting for it. Only then is the UI told to quit and joined; destroying a thread that is
    // still joinable would end the program.
    void TearDown() override {
        KillConnections(false);
        WaitFor([] { return ListenerStatus() != kListenerListening; });
        ui.Quit(0);
        ui_thread.join();
        LogClose();
    }
    // Polls 1000 times at 5 ms, so about five seconds at least, and looks once more after the last
    // sleep.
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
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(Exchange("127.0.0.1", port).rfind("HTTP/1.", 0), 0u);
    EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(ListenerTest, RefusesOutsidersOnceWithAWarningThenSilently) {
    SettingsFlags = kSfPromiscuous;
    gApp.AccessLow = Ip("127.0.0.10");
    gApp.AccessHigh = Ip("127.0.0.20");
    StartAndWait();
    // .2 and .3 lie below the range .10 to .20 and .15 inside it. The second outsider is refused
    // just like the first but must add neither a log line nor a box.
    EXPECT_EQ(Exchange("127.0.0.2", port), "");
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

TEST_F(ListenerTest, PortInUseIsLoggedAndTheListenerEnds) {
    // The port is taken before the start. ListenerStart still returns 1, so the failed bind can be
    // seen only in the status that follows.
    int blocker = test::ListenLoopback(port, 1);
    ASSERT_GE(blocker, 0);
    ASSERT_EQ(ListenerStart(port), 1);
    ASSERT_TRUE(WaitFor([] { return ListenerStatus() == kListenerBindFailed; }));
    EXPECT_EQ(sink.Count("RError binding to listener port"), 1);
    EXPECT_EQ(SockRangeGet().listener, -1);
    close(blocker);
}

TEST_F(ListenerTest, KillConnectionsReleasesBlockedCallsAndTouchesOnlySockets) {
    StartAndWait();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    SockRegister(pair[0]);
    test::TempDir dir;
    int file = open(dir.Write("f", "data").c_str(), O_RDONLY | O_CLOEXEC);
    SockRegister(file); // a mistake: a file must survive it
    EXPECT_EQ(SockRangeGet().highest, std::max(pair[0], file));

    // 99 is a value that a one-byte receive cannot return, so a result of 0 or less must come from
    // the released call.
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
    // MSG_DONTWAIT keeps the test from hanging here should the socket still be open for reading.
    EXPECT_LE(recv(pair[0], &b, 1, MSG_DONTWAIT), 0);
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
    // The restart call takes no port, so the new one has to be in Port before it is made.
    Port = next;
    (void)ui.Call([] { KillConnections(true); }); // checked
    ASSERT_TRUE(WaitFor([] { return ListenerStatus() == kListenerListening && !ListenStop; }));
    auto st = ui.Statuses();
    ASSERT_GE(st.size(), 3u);
    EXPECT_EQ(st[1], "-- Aborting --");
    // The first line named the old port and the second the abort; the last must name the new port.
    EXPECT_EQ(st.back(), "--- waiting for connections on " + std::to_string(next) + " ---");
    EXPECT_EQ(Exchange("127.0.0.1", next).rfind("HTTP/1.", 0), 0u);
}

TEST_F(ListenerTest, RegistryMarksWidenAndResetKeepsOpenSockets) {
    int a = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0),
        b = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The first socket opened normally has the lower number, so registering b first makes the
    // second call move the lower mark instead of the upper one.
    SockRegister(b);
    SockRegister(a);
    EXPECT_EQ(SockRangeGet().lowest, std::min(a, b));
    EXPECT_EQ(SockRangeGet().highest, std::max(a, b));
    SockRangeReset();
    EXPECT_EQ(SockRangeGet().lowest, 0);
    // The reset clears the marks but not the registrations, so both sockets can still be released
    // afterwards.
    EXPECT_EQ(SockRegisteredCount(), 2);
    EXPECT_EQ(SockRelease(a), 0);
    EXPECT_EQ(SockRelease(b), 0);
    EXPECT_EQ(SockRegisteredCount(), 0);
}

} // namespace
} // namespace sievo
