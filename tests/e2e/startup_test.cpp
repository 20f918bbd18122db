// Starts the real program: listening, a second start, clean stops, bad command lines.

#include "support/child_process.h"
#include "support/free_port.h"
#include "support/origin_server.h"
#include "support/proxy_process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sievo {
namespace {

using test::ChildProcess;
using test::NowMs;
using test::TempDir;

// Runs the built program as a child process and judges it from outside, by its output, exit code
// and files. Most tests follow one path: start with Args() and Env(), wait for a line of output
// that proves the wanted state, send a signal, then check the exit code. Waiting for that line
// before signalling matters, as a signal sent too early would hit a program still starting. Exit
// codes are part of what is tested: 0 for a clean stop, 2 for a bad command line, 3 for a port in
// use under --headless.
const std::string kBin = std::string(SIEVOMAT_BIN_DIR) + "/sievomat";

using test::FreePort;

// Sanitizer reports end up in the output; a clean run has none.
void ExpectQuiet(const std::string& out) {
    EXPECT_TRUE(test::SanitizersQuiet(out)) << out;
}

// Gives each test its own program folder, runtime folder and port, so that a program started by
// one test is not taken for an already running one by another.
class StartupE2E : public ::testing::Test {
protected:
    // The extra arguments come last, behind the folder and port. --headless is not included, so
    // each test states whether it wants it.
    std::vector<std::string> Args(std::vector<std::string> extra) {
        std::vector<std::string> a{kBin, "--home", home.path(), "--port", std::to_string(port)};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    // HOME and XDG_RUNTIME_DIR both point into the test's folders, which keeps the user's own
    // files and any program running for the user out of the test.
    std::vector<std::string> Env() { return {"XDG_RUNTIME_DIR=" + run.path(), "HOME=" + home.path()}; }

    TempDir home, run;
    int port = FreePort();
};

TEST_F(StartupE2E, ListensAnnouncesAndStopsCleanlyOnTerm) {
    home.Write("default.cfg", "");
    ChildProcess p(Args({"--headless", "--log"}), Env());
    ASSERT_TRUE(p.started());
    std::string p_s = std::to_string(port);
    // This line comes once the port is open, so the output checked below is already complete up to
    // there.
    ASSERT_TRUE(p.WaitForOutput("--- waiting for connections on " + p_s + " ---")) << p.output();
    EXPECT_NE(p.output().find("Listening on port " + p_s + "\n"), std::string::npos) << p.output();
    // Not a terminal: no colour letter and no escape sequences.
    EXPECT_EQ(p.output().find("WListening"), std::string::npos);
    EXPECT_EQ(p.output().find('\x1b'), std::string::npos);
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << p.output();
    ExpectQuiet(p.output());
}

TEST_F(StartupE2E, InterruptStopsCleanlyWhileABrowserIsConnected) {
    ChildProcess p(Args({"--headless", "--log"}), Env());
    ASSERT_TRUE(p.WaitForOutput("Listening on port")) << p.output();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The connection has sent nothing and stays open until after Wait(), so the program has to end
    // by itself and not because the browser left.
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(), 0) << p.output();
    close(fd);
    ExpectQuiet(p.output());
}

TEST(StartupStop, TermStopsCleanlyWhileRequestsAreServedAndConnectionsWait) {
    // An origin that takes requests and never answers: the requests stay in flight.
    test::OriginServer origin([](test::RawConn& c) {
        test::RawMessage m;
        // Reads on without replying; the loop ends when the proxy closes the connection.
        while (c.ReadRequest(&m)) {
        }
    });
    test::ProxyProcess proxy;
    ASSERT_TRUE(proxy.ready()) << proxy.Output();
    std::vector<std::unique_ptr<test::RawConn>> browsers;
    for (int i = 0; i < 8; i++) {
        browsers.push_back(std::make_unique<test::RawConn>(test::ConnectLoopback(proxy.port())));
        // Half of them wait for a reply, half are idle between requests.
        if (i % 2 != 0) continue;
        ASSERT_TRUE(browsers.back()->Send("GET http://127.0.0.1:" + std::to_string(origin.port()) +
                                          "/held HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    }
    // Waits up to five seconds for the four requests to reach the origin. Stopping earlier would
    // test connections on which nothing is being served yet.
    for (long long until = NowMs() + 5000; origin.requests().size() < 4 && NowMs() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(origin.requests().size(), 4u);
    const long long before = NowMs();
    EXPECT_TRUE(proxy.StoppedCleanly());
    EXPECT_LT(NowMs() - before, 5000); // the client threads ended; nothing waited for them long
}

TEST_F(StartupE2E, SecondStartHandsOverItsArgumentAndEnds) {
    // A page argument is opened in the browser: no desktop opener may be found here.
    ChildProcess first(Args({"--log"}),
                       {"XDG_RUNTIME_DIR=" + run.path(), "HOME=" + home.path(), "PATH=" + home.path()});
    ASSERT_TRUE(first.WaitForOutput("Listening on port")) << first.output();

    long long t0 = NowMs();
    ChildProcess second(Args({"some page.htm"}), Env());
    // The second process must end by itself within the limit; Wait gives -1 for one that is still
    // running.
    int rc = second.Wait(5000);
    long long took = NowMs() - t0;
    EXPECT_EQ(rc, 0) << second.output();
    EXPECT_LT(took, 5000);
    // The argument holds a space, so this also shows that it arrives as one piece.
    EXPECT_TRUE(first.WaitForOutput("Argument received from a second start: [some page.htm]"))
        << first.output();

    // Without an argument: the running one comes forward and keeps the configuration it has
    // (a changed default.cfg is not read). Its --port is reported as ignored.
    home.Write("default.cfg", "[Global]\nColour = blue\n");
    // Args() passes --port again, which is what the "--port ignored" message below needs.
    ChildProcess third(Args({"--log"}), Env());
    EXPECT_EQ(third.Wait(5000), 0);
    EXPECT_NE(third.output().find("Sievomat already runs for " + home.path()), std::string::npos)
        << third.output();
    EXPECT_NE(
        third.output().find("sievomat: already running on " + std::to_string(port) + "; --port ignored\n"),
        std::string::npos)
        << third.output();
    EXPECT_TRUE(first.WaitForOutput("Argument received from a second start: []")) << first.output();
    // Built without Args() so that no --port is given; the message must then be absent.
    ChildProcess fourth({kBin, "--home", home.path()}, Env());
    EXPECT_EQ(fourth.Wait(5000), 0);
    EXPECT_EQ(fourth.output().find("--port ignored"), std::string::npos) << fourth.output();
    usleep(200 * 1000); // a reload would have been logged by now
    EXPECT_EQ(first.output().find("New Config File Loaded"), std::string::npos) << first.output();
    // The changed file is the only place this word comes from, so finding it would mean that the
    // file was read.
    EXPECT_EQ(first.output().find("Colour"), std::string::npos) << first.output();

    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0) << first.output();
    ExpectQuiet(first.output() + second.output());
}

TEST_F(StartupE2E, PortInUseSaysWhyAndWhatToDoEvenWithoutTheLog) {
    // Holds the port for the whole test, so each of the three starts below fails to bind.
    int blocker = test::ListenLoopback(port, 1);
    ASSERT_GE(blocker, 0);
    const std::string why = "port " + std::to_string(port) +
                            " is in use by another program; start with --port N or change Port (127.0.0.1:" +
                            std::to_string(port) + ": Address already in use)";

    {
        ChildProcess p(Args({"--headless"}), Env());
        // Under --headless a port in use ends the program, with a code of its own that differs
        // from the 2 of a bad command line.
        EXPECT_EQ(p.Wait(), 3) << p.output();
        EXPECT_NE(p.output().find("sievomat: " + why + "\n"), std::string::npos) << p.output();
        ExpectQuiet(p.output());
    }
    {
        // Without --headless the program keeps running; without --log it still says why.
        ChildProcess p(Args({}), Env());
        ASSERT_TRUE(p.WaitForOutput(why)) << p.output();
        // -1 means still running after 300 ms: here the failure is reported but does not end the
        // program, which then still stops with 0.
        EXPECT_EQ(p.Wait(300), -1);
        p.Signal(SIGTERM);
        EXPECT_EQ(p.Wait(), 0) << p.output();
        ExpectQuiet(p.output());
    }
    {
        // With the log: the log's line and the status line.
        ChildProcess p(Args({"--log"}), Env());
        ASSERT_TRUE(p.WaitForOutput("Error binding to listener port\n")) << p.output();
        // The text twice with only a line end between: both lines must appear, one directly after
        // the other.
        ASSERT_TRUE(p.WaitForOutput(why + "\n" + why)) << p.output();
        EXPECT_EQ(p.Wait(300), -1); // still running
        p.Signal(SIGTERM);
        EXPECT_EQ(p.Wait(), 0) << p.output();
        ExpectQuiet(p.output());
    }
    close(blocker);
}

TEST_F(StartupE2E, AMissingConfigurationNamesTheFileItLookedFor) {
    // A configuration that cannot be read is reported but not fatal, so the program still has to
    // be stopped by signal and ends with 0.
    ChildProcess p(Args({"--headless", "nowhere.cfg"}), Env());
    ASSERT_TRUE(p.WaitForOutput("Error Loading Default Configuration!")) << p.output();
    ASSERT_TRUE(p.WaitForOutput("nowhere.cfg: No such file or directory")) << p.output();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << p.output();
}

TEST_F(StartupE2E, BadCommandLinesExitWithTwoAndAUsageLine) {
    // An unknown option, a folder that does not exist, the values just outside the port range 1 to
    // 65535, an option without its value, and two configuration files where one is allowed.
    const std::vector<std::vector<std::string>> bad = {
        {kBin, "--bogus"},
        {kBin, "--home", home.path() + "/missing"},
        {kBin, "--home", home.path(), "--port", "0"},
        {kBin, "--home", home.path(), "--port", "65536"},
        {kBin, "--home", home.path(), "--port"},
        {kBin, "--home", home.path(), "a.cfg", "b.cfg"},
    };
    for (const auto& args : bad) {
        ChildProcess p(args, Env());
        EXPECT_EQ(p.Wait(), 2) << args.back() << "\n" << p.output();
        EXPECT_NE(p.output().find("usage: sievomat"), std::string::npos) << p.output();
        ExpectQuiet(p.output());
    }
}

TEST_F(StartupE2E, HelpAndVersion) {
    ChildProcess help({kBin, "--help"}, Env());
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(help.output().find("usage: sievomat"), std::string::npos);
    ChildProcess version({kBin, "--version"}, Env());
    EXPECT_EQ(version.Wait(), 0);
    // rfind with position 0 can only match at the very start, so this tests that the output begins
    // with the name.
    EXPECT_EQ(version.output().rfind("sievomat ", 0), 0u) << version.output();
}

TEST_F(StartupE2E, FirstRunFileIsDeletedAfterTheFirstStart) {
    // Write returns the full path, which is used below to see the file disappear.
    std::string marker = home.Write("FirstRun.txt", "welcome");
    // No desktop here: the welcome page opener must not need one to carry on.
    ChildProcess p(Args({"--headless", "--log"}),
                   {"XDG_RUNTIME_DIR=" + run.path(), "HOME=" + home.path(), "PATH=" + home.path()});
    ASSERT_TRUE(p.WaitForOutput("Listening on port")) << p.output();
    // The deletion may come after the listening line, so it is polled every 10 ms for up to five
    // seconds instead of being checked once.
    for (long long until = NowMs() + 5000; std::filesystem::exists(marker) && NowMs() < until;)
        usleep(10000);
    EXPECT_FALSE(std::filesystem::exists(marker));
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << p.output();
}

} // namespace
} // namespace sievo
