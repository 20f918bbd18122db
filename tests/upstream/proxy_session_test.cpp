// The request cycle and the proxy tester in this process, against scripted upstream proxies,
// with every log category on: where the "Proxy-Authorization" header goes, and that the
// credential never reaches the log.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/app_state.h"
#include "core/settings_flags.h"
#include "proxy_state_fixture.h"
#include "support/log_capture.h"
#include "support/origin_server.h"
#include "support/proxy_in_process.h"
#include "upstream/proxy_auth.h"
#include "upstream/proxy_forward.h"
#include "upstream/proxy_list_edit.h"
#include "upstream/proxy_test.h"

namespace sievo {
namespace {

using test::LogCapture;
using test::OriginServer;
using test::RawConn;
using test::RawMessage;

// Already in its encoded form: the expected header is "Basic " followed by this text unchanged.
constexpr const char* kCredential = "dXNlcjpwYXNz"; // user:pass

// Puts the in-process proxy between a scripted browser connection and an OriginServer that plays
// the upstream proxy. What the upstream received is then compared with what the browser sent.
class ProxySessionTest : public ProxyStateTest {
protected:
    void SetUp() override {
        // The base set-up has to come first: it points the credential store at a private folder
        // and resets the proxy state before this test's credential and options go in.
        ProxyStateTest::SetUp();
        std::string why;
        ASSERT_EQ(SetProxyCredential(kCredential, &why), 1) << why;
        SetProxyOptions(ProxyOption::ProxyAuth);
        SettingsFlags = kSfEnableProxy;
        InstallUpstreamHooks();
    }
    void TearDown() override {
        // The proxy goes first, so that it is no longer running when the flags and the list are
        // reset under it.
        proxy.reset();
        SettingsFlags = 0;
        ProxyStateTest::TearDown();
    }
    // Takes the first entry of the whole list, so it suits one call per test; a second call would
    // select the first entry again.
    void UseProxy(const std::string& text) { SetCurrentProxy(MakeList({text})[0]); }
    // The request carries a browser credential different from kCredential, so a header passed
    // through unchanged would show up at the upstream. The result of the read is not checked here;
    // callers look at the status.
    RawMessage Get(const std::string& url) {
        auto b = proxy->Browser();
        EXPECT_TRUE(b->Send("GET " + url +
                            " HTTP/1.1\r\nHost: x\r\nProxy-Authorization: Basic YnJvd3Nlcjp4\r\n\r\n"));
        RawMessage m;
        b->ReadResponse(&m);
        return m;
    }
    void ExpectCredentialNotLogged() {
        for (const std::string& line : log.Lines()) {
            EXPECT_EQ(line.find(kCredential), std::string::npos) << line;
        }
    }

    // Declared before the proxy, so it is built earlier and destroyed later, and can capture the
    // proxy's output from start to end.
    LogCapture log{1, 2, 3, 4, 5};
    std::unique_ptr<test::InProcessProxy> proxy = std::make_unique<test::InProcessProxy>();
};

TEST_F(ProxySessionTest, PlainProxyGetsTheHeaderOnceInPlaceOfTheBrowsers) {
    OriginServer upstream([](RawConn& c) {
        RawMessage m;
        while (c.ReadRequest(&m))
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    UseProxy("127.0.0.1:" + std::to_string(upstream.port()));
    RawMessage reply = Get("http://example.invalid/page");
    EXPECT_EQ(reply.Status(), 200) << reply.head;
    auto requests = upstream.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].StartLine(), "GET http://example.invalid/page HTTP/1.1");
    // A count of one shows that the browser's header was replaced, not joined by a second one.
    EXPECT_EQ(requests[0].HeaderCount("Proxy-Authorization"), 1) << requests[0].head;
    EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "Basic " + std::string(kCredential));
    ExpectCredentialNotLogged();
}

TEST_F(ProxySessionTest, TunnelEntryCarriesTheHeaderInItsConnectOnly) {
    OriginServer upstream([](RawConn& c) {
        RawMessage m;
        if (!c.ReadRequest(&m)) return;
        c.Send("HTTP/1.1 200 Connection established\r\n\r\n");
        // The same connection goes on after the CONNECT reply, so the page request inside the
        // tunnel is recorded as the second request.
        while (c.ReadRequest(&m))
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    // The ":C" suffix makes this a tunnel entry, reached with CONNECT even for a plain http
    // address.
    UseProxy("127.0.0.1:" + std::to_string(upstream.port()) + ":C");
    RawMessage reply = Get("http://example.invalid:8081/page");
    EXPECT_EQ(reply.Status(), 200) << reply.head;
    auto requests = upstream.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].StartLine(), "CONNECT example.invalid:8081 HTTP/1.1");
    EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "Basic " + std::string(kCredential))
        << requests[0].head;
    EXPECT_EQ(requests[1].StartLine(), "GET /page HTTP/1.1");
    // Neither the stored credential nor the browser's own header may travel through the tunnel to
    // the origin.
    EXPECT_FALSE(requests[1].Has("Proxy-Authorization")) << requests[1].head;
    ExpectCredentialNotLogged();
}

TEST_F(ProxySessionTest, APageCutOffWhenTheUpstreamProxyDiesNeverLooksWhole) {
    const std::string part(400000, 'p');
    // Each way of marking the end of a body is cut short. The length and the chunk size, f4240 in
    // hexadecimal, both promise 1000000 bytes, while only 400000 are sent.
    struct {
        const char* name;
        std::string head;
    } cases[] = {
        {"with a length", "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n"},
        {"until the close", "HTTP/1.0 200 OK\r\n\r\n"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nf4240\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OriginServer upstream([&](RawConn& conn) {
            RawMessage m;
            if (!conn.ReadRequest(&m)) return;
            conn.Send(c.head + part);
            // The reset matters most for the HTTP/1.0 case: with no length given, an orderly close
            // would be a valid end of the body.
            conn.ResetOnClose(); // the proxy process is gone
        });
        // Entries from earlier rounds stay in the list, so the one just added is the last.
        SetCurrentProxy(MakeList({"127.0.0.1:" + std::to_string(upstream.port())}).back());
        auto b = proxy->Browser();
        ASSERT_TRUE(b->Send("GET http://example.invalid/big HTTP/1.1\r\nHost: example.invalid\r\n\r\n"));
        RawMessage m;
        b->ReadResponse(&m);
        EXPECT_EQ(m.Status(), 200) << m.head;
        // A reset may discard data still on its way, so fewer bytes than were sent can arrive.
        EXPECT_LE(m.body.size(), part.size());
        EXPECT_FALSE(m.complete) << m.head;
        EXPECT_TRUE(b->WaitClosed());
        // The request number keeps a line logged in an earlier round from satisfying this wait.
        EXPECT_TRUE(log.WaitFor("R** " + std::to_string(gCounters.RequestCounter.load()) +
                                " Reply body cut short **"));
    }
}

// Keeps every status text with its colour instead of just the latest, so a test can look for a
// message that was replaced later. The lock lets Show be called from another thread than the one
// that reads.
class RecordingStatus : public ProxyTestStatus {
public:
    void Show(const char* text, std::uint32_t colour) override {
        std::lock_guard<std::mutex> hold(lock);
        shown.emplace_back(text, colour);
    }
    bool Has(const std::string& text, std::uint32_t colour) {
        std::lock_guard<std::mutex> hold(lock);
        for (auto& [t, c] : shown)
            if (t == text && c == colour) return true;
        return false;
    }
    std::mutex lock;
    std::vector<std::pair<std::string, std::uint32_t>> shown;
};

TEST_F(ProxySessionTest, TesterSendsTheHeaderAndShowsTheStatus) {
    int test_port = test::FreePort();
    OriginServer upstream([](RawConn& c) {
        RawMessage m;
        // Replies 200 only to the exact header, so a successful test proves that the login was
        // sent. The upstream answers by itself and never fetches the page from the test server.
        if (c.ReadRequest(&m))
            c.Send(m.Header("Proxy-Authorization") == "Basic dXNlcjpwYXNz"
                       ? "HTTP/1.0 200 OK\r\n\r\n"
                       : "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n");
    });
    // The entry is not in any list; the tester works on the one it is handed.
    ProxyRef entry(ParseProxyEntry("127.0.0.1:" + std::to_string(upstream.port())));
    RecordingStatus status;
    EXPECT_EQ(ProxyTest(&status, entry, test_port), 1);
    EXPECT_TRUE(status.Has("127.0.0.1:" + std::to_string(upstream.port()), ProxyStatusGreen));
    EXPECT_TRUE(status.Has("Starting HTTP test server", ProxyStatusYellow));
    ASSERT_EQ(upstream.requests().size(), 1u);
    EXPECT_EQ(upstream.requests()[0].StartLine(),
              "GET http://127.0.0.1:" + std::to_string(test_port) + "/ HTTP/1.0");
    EXPECT_EQ(log.Count("CEnding proxy test"), 1);

    // Clears ProxyAuth but leaves the stored credential, so the refusal comes from the option
    // alone.
    SetProxyOptions(0); // no login sent: the proxy refuses
    EXPECT_EQ(ProxyTest(&status, entry, test_port), 0);
    EXPECT_TRUE(status.Has("407 Proxy Authentication Required", ProxyStatusOrange));
    EXPECT_EQ(log.Count("CProxy test Failed!"), 1);
    EXPECT_EQ(log.Count("R  >HTTP/1.0 407 Proxy Authentication Required"), 1);
    ExpectCredentialNotLogged();
}

// An IPv6 proxy: the request cycle connects to it, and the tester asks it for the test server
// on the IPv6 address the proxy saw it come from.
TEST_F(ProxySessionTest, ProxyAtAnIpv6AddressServesAndIsTested) {
    OriginServer upstream(
        [](RawConn& c) {
            RawMessage m;
            while (c.ReadRequest(&m))
                c.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
        },
        AF_INET6);
    const std::string text = "[::1]:" + std::to_string(upstream.port());
    UseProxy(text);
    RawMessage reply = Get("http://example.invalid/page");
    EXPECT_EQ(reply.Status(), 200) << reply.head;
    EXPECT_TRUE(log.Has("CUsing Proxy - " + text));

    const int test_port = test::FreePort();
    RecordingStatus status;
    EXPECT_EQ(ProxyTest(&status, CurrentProxy(), test_port), 1);
    EXPECT_TRUE(status.Has(text, ProxyStatusGreen));
    ASSERT_EQ(upstream.requests().size(), 2u);
    EXPECT_EQ(upstream.requests()[1].StartLine(),
              "GET http://[::1]:" + std::to_string(test_port) + "/ HTTP/1.0");
}

TEST_F(ProxySessionTest, AbortEndsBothThreadsWithoutTheFailuresItCauses) {
    std::atomic<bool> release{false};
    OriginServer upstream([&](RawConn& c) {
        RawMessage m;
        c.ReadRequest(&m);
        // Holds the connection open without a reply, so that the tester is still waiting when the
        // abort arrives.
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    ProxyRef entry(ParseProxyEntry("127.0.0.1:" + std::to_string(upstream.port())));
    RecordingStatus status;
    // ProxyTest blocks its caller, so the abort needs a thread of its own. Waiting for the log
    // line makes it land during the wait for the reply and not before the test has begun.
    std::thread aborter([&] {
        log.WaitFor("CWaiting for remote proxy's reply");
        StopProxyTest(true);
    });
    EXPECT_EQ(ProxyTest(&status, entry, test::FreePort()), 0);
    aborter.join();
    // Set only after ProxyTest has returned, so that neither a reply nor a close from the upstream
    // can be what ended it.
    release = true;
    EXPECT_EQ(TestState.load(), TestIdle);
    EXPECT_EQ(log.Count("R*** Proxy Test Aborted ***"), 1);
    // The abort breaks off the wait for a reply, which must not be reported as a failure of the
    // remote proxy.
    EXPECT_EQ(log.Count("RNo reply from remote proxy"), 0);
    EXPECT_EQ(log.Count("CEnding proxy test"), 0);
    EXPECT_TRUE(status.Has("*** Test Aborted ***", ProxyStatusOrange));
}

TEST(ProxyTestChainsOn, FollowsTheOptions) {
    struct Case {
        std::uint32_t options;
        int result;
        bool aborted;
        bool chains;
    };
    // Each option chains on its own result only. An aborted test gives result 0 as well, yet it
    // must not count as a failure that leads on to the next proxy.
    const Case cases[] = {
        {ProxyOption::TestNextOnSuccess, 1, false, true}, {ProxyOption::TestNextOnSuccess, 0, false, false},
        {ProxyOption::TestNextOnFailure, 0, false, true}, {ProxyOption::TestNextOnFailure, 1, false, false},
        {ProxyOption::TestNextOnFailure, 0, true, false}, {0, 1, false, false},
    };
    for (const Case& c : cases) {
        SetProxyOptions(c.options);
        EXPECT_EQ(ProxyTestChainsOn(c.result, c.aborted), c.chains) << c.options << " " << c.result;
    }
    // This test does not use the fixture, so nothing else here puts the shared options back.
    SetProxyOptions(0);
}

} // namespace
} // namespace sievo
