// External proxies that fail: one that refuses CONNECT, one that is not there, one that
// closes in the middle of a reply, and an entry that would loop back to itself.

#include <gtest/gtest.h>

#include <atomic>

#include "e2e/upstream_peers.h"
#include "support/origin_server.h"

namespace sievo {
namespace {

using namespace test;

// Runs the program against an upstream proxy that fails in some way, and checks what the client
// gets back and, in some cases, what the upstream saw. ProxyConfig puts proxy entries into a
// config that Sievomat loads at start; each entry brings its own newline, so the newline added
// here leaves a blank line after the last. Curl then sends a request through the program.
std::string ProxyConfig(const std::string& entries) {
    return "[Global]\nEnableProxy = TRUE\n\n[Proxies]\n\n" + entries + "\n";
}

TEST(UpstreamFaults, ProxyThatRefusesConnectGetsTheConnectPage) {
    TinyProxy tiny; // allows CONNECT to no port
    ASSERT_TRUE(tiny.Start("", {}));
    Sievomat sv;
    ASSERT_TRUE(sv.Start(ProxyConfig(">127.0.0.1:" + std::to_string(tiny.port) + ":C\n")));
    CurlResult r = Curl(sv.port, "http://127.0.0.1:1/page.html");
    EXPECT_EQ(r.Status(), 502) << r.output;
    EXPECT_NE(r.output.find("Connect method not supported"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" 127.0.0.1 "), std::string::npos) << r.output;
    EXPECT_TRUE(Quiet(sv.Output())) << sv.Output();
}

TEST(UpstreamFaults, ProxyThatIsNotThereGetsTheProxyPage) {
    // Nothing is started on this port, so connecting to the proxy itself fails.
    int closed = FreePort();
    Sievomat sv;
    ASSERT_TRUE(sv.Start(ProxyConfig(">127.0.0.1:" + std::to_string(closed) + "\n")));
    CurlResult r = Curl(sv.port, "http://127.0.0.1:1/page.html");
    EXPECT_EQ(r.Status(), 502) << r.output;
    // The page text tells this case from a failed CONNECT, which also gives 502.
    EXPECT_NE(r.output.find("Error connecting to proxy"), std::string::npos) << r.output;
}

TEST(UpstreamFaults, ProxyThatClosesMidReplyLeavesTheProgramServing) {
    // Kept outside the handler so that the count carries over from the cut connection to the next
    // one.
    std::atomic<int> served{0};
    OriginServer fake([&](RawConn& c) {
        RawMessage m;
        while (c.ReadRequest(&m)) {
            if (served++ == 0) {
                c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly a part");
                return; // closes with 989 bytes missing
            }
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nwhole");
        }
    });
    Sievomat sv;
    ASSERT_TRUE(sv.Start(ProxyConfig(">127.0.0.1:" + std::to_string(fake.port()) + "\n")));
    // Names under .invalid never resolve, so a reply can only have come through the fake proxy.
    CurlResult cut = Curl(sv.port, "http://example.invalid/a");
    EXPECT_NE(cut.code, 0) << cut.output; // curl reports the short body
    EXPECT_NE(cut.output.find("only a part"), std::string::npos) << cut.output;

    CurlResult whole = Curl(sv.port, "http://example.invalid/b");
    EXPECT_EQ(whole.Status(), 200) << whole.output << sv.Output();
    EXPECT_NE(whole.output.find("whole"), std::string::npos) << whole.output;
    // The proxy saw the absolute form of both requests.
    auto requests = fake.requests();
    // Guards the indexing below. Using back() rather than [1] leaves room for extra requests
    // between the first and the last.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].StartLine(), "GET http://example.invalid/a HTTP/1.1");
    EXPECT_EQ(requests.back().StartLine(), "GET http://example.invalid/b HTTP/1.1");
    EXPECT_TRUE(Quiet(sv.Output())) << sv.Output();
}

TEST(UpstreamFaults, EntryThatLoopsBackToItselfIsNotUsed) {
    OriginServer origin([](RawConn& c) {
        RawMessage m;
        while (c.ReadRequest(&m))
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ndirect");
    });
    TinyProxy tiny;
    // The port is chosen when the object is built, so it can be named here before the proxy runs.
    ASSERT_TRUE(tiny.Start("", {tiny.port}));
    std::string p = "127.0.0.1:" + std::to_string(tiny.port);
    Sievomat sv;
    ASSERT_TRUE(sv.Start(ProxyConfig(">" + p + ":C->" + p + "\n")));
    CurlResult r = Curl(sv.port, "http://127.0.0.1:" + std::to_string(origin.port()) + "/");
    EXPECT_EQ(r.Status(), 200) << r.output;
    EXPECT_NE(r.output.find("direct"), std::string::npos) << r.output;
    // The 200 came from the origin without any CONNECT through the proxy.
    EXPECT_EQ(tiny.Log().find("CONNECT 127"), std::string::npos) << tiny.Log();
}

} // namespace
} // namespace sievo
