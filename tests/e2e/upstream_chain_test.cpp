// Requests through external proxies: a chain entered with CONNECT and authorisation, and a
// plain proxy whose connection is shared across sites. Each hop's log is checked.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "e2e/upstream_peers.h"

namespace sievo {
namespace {

using namespace test;

// alice:s3cret
constexpr const char* kCredential = "YWxpY2U6czNjcmV0";

TEST(UpstreamChain, TwoProxyChainWithAuthorisationReachesTheOrigin) {
    Nginx origin;
    Squid squid;
    TinyProxy tiny;
    ASSERT_TRUE(origin.Start());
    ASSERT_TRUE(squid.Start());
    ASSERT_TRUE(tiny.Start("alice s3cret", {squid.port}));

    std::string entry =
        "127.0.0.1:" + std::to_string(tiny.port) + ":C->127.0.0.1:" + std::to_string(squid.port);
    Sievomat sv;
    ASSERT_TRUE(sv.Start("[Global]\nEnableProxy = TRUE\n\n[Proxies]\n ProxyAuth = \"+" +
                         std::string(kCredential) + "\"\n\n>" + entry + " office chain\n\n"))
        << sv.Output();

    // A browser that closes after the reply: the request's own "Connection" header goes on, and
    // through a proxy it is called "Proxy-Connection".
    std::string url = "http://127.0.0.1:" + std::to_string(origin.port) + "/page.html";
    CurlResult r = Curl(sv.port, url, {"-H", "Connection: close"});
    EXPECT_EQ(r.Status(), 200) << r.output << sv.Output();
    EXPECT_NE(r.output.find("origin page"), std::string::npos) << r.output;

    // First hop: the CONNECT to the second, accepted only with the login.
    EXPECT_TRUE(WaitForFileText(tiny.log_path,
                                "CONNECT 127.0.0.1:" + std::to_string(squid.port) + " HTTP/1.1", kPeerLogMs))
        << tiny.Log();
    EXPECT_EQ(tiny.Log().find("GET "), std::string::npos) << tiny.Log();
    // Second hop: the absolute form, "Proxy-Connection" in place of "Connection", no login.
    ASSERT_TRUE(WaitForFileText(squid.log_path, "GET " + url, kPeerLogMs)) << squid.Log();
    EXPECT_NE(squid.Log().find("GET " + url + " from="), std::string::npos);
    EXPECT_NE(squid.Log().find("auth=[-] pconn=[keep-alive] conn=[-] 200"), std::string::npos) << squid.Log();
    // The origin: the path alone and no login.
    ASSERT_TRUE(WaitForFileText(origin.log_path, "GET /page.html HTTP/1.1", kPeerLogMs)) << origin.Log();
    EXPECT_NE(origin.Log().find("auth=[-]"), std::string::npos) << origin.Log();

    // The credential went into the private store and nowhere into the log.
    std::string out = sv.Output();
    EXPECT_NE(out.find("Using Proxy - 127.0.0.1:" + std::to_string(tiny.port)), std::string::npos) << out;
    EXPECT_NE(out.find("Proxy-Authorization: (hidden)"), std::string::npos) << out;
    EXPECT_EQ(out.find(kCredential), std::string::npos) << out;
    EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
    std::string store = sv.home.slash() + "proxy-credentials";
    struct stat st {};
    ASSERT_EQ(stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(ReadFile(store).find(kCredential), std::string::npos);
    EXPECT_TRUE(Quiet(out)) << out;
}

TEST(UpstreamChain, WrongLoginIsRefusedWithTheConnectPage) {
    Squid squid;
    TinyProxy tiny;
    ASSERT_TRUE(squid.Start());
    ASSERT_TRUE(tiny.Start("alice other", {squid.port}));
    Sievomat sv;
    ASSERT_TRUE(sv.Start("[Global]\nEnableProxy = TRUE\n\n[Proxies]\n ProxyAuth = \"+" +
                         std::string(kCredential) + "\"\n\n>127.0.0.1:" + std::to_string(tiny.port) +
                         ":C->127.0.0.1:" + std::to_string(squid.port) + "\n\n"));
    CurlResult r = Curl(sv.port, "http://127.0.0.1:1/page.html");
    EXPECT_EQ(r.Status(), 502) << r.output;
    EXPECT_NE(r.output.find("Connect method not supported"), std::string::npos) << r.output;
    EXPECT_EQ(squid.Log().find("GET"), std::string::npos) << squid.Log();
    EXPECT_EQ(sv.Output().find(kCredential), std::string::npos);
}

TEST(UpstreamChain, PlainProxyGetsAbsoluteFormAndIsSharedAcrossSites) {
    Nginx origin;
    Squid squid;
    ASSERT_TRUE(origin.Start());
    ASSERT_TRUE(squid.Start());
    Sievomat sv;
    ASSERT_TRUE(sv.Start(
        "[Global]\nEnableProxy = TRUE\n\n[Proxies]\n\n>127.0.0.1:" + std::to_string(squid.port) + "\n\n"));

    // Two sites (two names of the origin) on one browser connection.
    std::string port = std::to_string(origin.port);
    RawConn browser(ConnectLoopback(sv.port));
    const std::string urls[] = {"http://127.0.0.1:" + port + "/r1", "http://localhost:" + port + "/r2"};
    for (const std::string& url : urls) {
        ASSERT_TRUE(browser.Send("GET " + url + " HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n"));
        RawMessage reply;
        ASSERT_TRUE(browser.ReadResponse(&reply)) << sv.Output();
        EXPECT_EQ(reply.Status(), 200) << reply.head;
    }
    ASSERT_TRUE(WaitForFileText(squid.log_path, "GET " + urls[1], kPeerLogMs)) << squid.Log();
    std::string log = squid.Log();
    auto from = [&](const std::string& url) {
        size_t at = log.find("GET " + url + " from=");
        return at == std::string::npos ? std::string("?")
                                       : log.substr(at, log.find(' ', at + 4 + url.size() + 1) - at);
    };
    // The same connection to the proxy (same source port) served both sites.
    std::string first = from(urls[0]), second = from(urls[1]);
    EXPECT_EQ(first.substr(first.find("from=")), second.substr(second.find("from="))) << log;
    // A kept-alive browser's request goes on without a connection header of either name.
    EXPECT_NE(log.find("GET " + urls[0] + " " + first.substr(first.find("from=")) +
                       " auth=[-] pconn=[-] conn=[-] 200"),
              std::string::npos)
        << log;
}

TEST(UpstreamChain, SecurePagesPassThroughTheProxyTunnel) {
    TlsServer origin;
    TinyProxy tiny;
    ASSERT_TRUE(origin.Start());
    ASSERT_TRUE(tiny.Start("alice s3cret", {origin.port}));
    Sievomat sv;
    ASSERT_TRUE(sv.Start("[Global]\nEnableProxy = TRUE\n\n[Proxies]\n ProxyAuth = \"+" +
                         std::string(kCredential) + "\"\n\n>127.0.0.1:" + std::to_string(tiny.port) +
                         "\n\n"));
    // A browser's CONNECT goes through the proxy's own CONNECT, which carries the login.
    CurlResult r = Curl(sv.port, "https://127.0.0.1:" + std::to_string(origin.port) + "/", {"-k"});
    EXPECT_EQ(r.Status(), 200) << r.output << sv.Output();
    EXPECT_NE(r.output.find("s_server"), std::string::npos) << r.output;
    EXPECT_TRUE(WaitForFileText(tiny.log_path,
                                "CONNECT 127.0.0.1:" + std::to_string(origin.port) + " HTTP/1.1", kPeerLogMs))
        << tiny.Log();
    std::string out = sv.Output();
    EXPECT_NE(out.find("SSL Pass-Thru: CONNECT 127.0.0.1:" + std::to_string(origin.port)), std::string::npos)
        << out;
    EXPECT_EQ(out.find(kCredential), std::string::npos) << out;
}

} // namespace
} // namespace sievo
