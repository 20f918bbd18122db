// The request line and the CONNECT tunnels written to the next hop.

#include "core/header_node.h"
#include "core/proxy_entry.h"
#include "core/session.h"
#include "core/settings_flags.h"
#include "proxy/forward.h"
#include "proxy/url_parse.h"
#include "support/log_capture.h"
#include "support/script_conn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace sievo {
namespace {

using test::ScriptConn;

// SettingsFlags is shared by the whole process, so it is cleared before and after each test. The
// session, the scripted next hop and the browser side are new for each test.
class ForwardTest : public ::testing::Test {
protected:
    void SetUp() override { SettingsFlags = 0; }
    void TearDown() override { SettingsFlags = 0; }
    // Parses the line into the session and points the scripted remote at its request.
    void Request(const std::string& line) {
        // The parser reads the line from the session's own buffer, so it is copied there first;
        // snprintf cuts a line that would not fit.
        std::snprintf(s.line, sizeof s.line, "%s", line.c_str());
        // A failed ASSERT leaves only this helper; the calling test would still go on.
        ASSERT_EQ(ParseRequestLine(s), 1);
        remote.request = &s.req;
        remote.status = &s.reply;
        // Both connections share one request and one reply, so a change made through either side
        // is seen by the other.
        browser.request = &s.req;
        browser.status = &s.reply;
        browser.Set(ConnFlags::BrowserSide);
    }
    // Returns just the bytes of one request line: earlier output is cleared first, and the flush
    // brings out what the chain still holds.
    std::string Line(ProxyEntry* proxy, char letter = 'C') {
        remote.written.clear();
        EXPECT_EQ(SendRequestLine(browser, remote, letter, proxy), 1);
        (void)ChainFlush(remote); // checked
        return remote.written;
    }
    Session s;
    ScriptConn remote, browser;
};

TEST_F(ForwardTest, OriginFormToServersAbsoluteFormToProxies) {
    Request("GET http://www.example.org:8000/a/b?c=d#e HTTP/1.0\r\n");
    // The version is not copied from the browser, which sent HTTP/1.0: the default letter gives
    // 1.1, while 'W' or kSfLowHTTP gives 1.0.
    EXPECT_EQ(Line(nullptr), "GET /a/b?c=d#e HTTP/1.1\r\n");
    EXPECT_EQ(Line(nullptr, 'W'), "GET /a/b?c=d#e HTTP/1.0\r\n");
    SettingsFlags = kSfLowHTTP;
    EXPECT_EQ(Line(nullptr), "GET /a/b?c=d#e HTTP/1.0\r\n");
    SettingsFlags = 0;

    ProxyEntry proxy;
    proxy.host = "proxy.example";
    proxy.port = 3128;
    // On the way to a proxy the Connection header is renamed to Proxy-Connection, so the old name
    // must be gone afterwards.
    EXPECT_TRUE(HeaderAppend(browser.headers, "Connection", "keep-alive"));
    EXPECT_EQ(Line(&proxy), "GET http://www.example.org:8000/a/b?c=d#e HTTP/1.1\r\n");
    EXPECT_EQ(HeaderFind(browser.headers, "Connection"), nullptr);
    ASSERT_NE(HeaderFind(browser.headers, "Proxy-Connection"), nullptr);

    // Through a tunnel the request stays in origin form.
    remote.Set(ConnFlags::SslTunnel);
    EXPECT_EQ(Line(&proxy), "GET /a/b?c=d#e HTTP/1.1\r\n");
}

TEST_F(ForwardTest, AProxyWithAUrlPrefixGetsItsOwnHost) {
    Request("GET http://www.example.org/x HTTP/1.1\r\n");
    EXPECT_TRUE(HeaderAppend(browser.headers, "Host", "www.example.org"));
    ProxyEntry proxy;
    proxy.host = "gateway.example";
    proxy.port = 8081;
    proxy.url_prefix = "/fetch?u=";
    // The prefix goes straight in front of the absolute URL, and the Host header is changed to the
    // proxy's own name and port.
    EXPECT_EQ(Line(&proxy), "GET /fetch?u=http://www.example.org/x HTTP/1.1\r\n");
    EXPECT_STREQ(HeaderFind(browser.headers, "Host")->value.c_str(), "gateway.example:8081");
}

TEST_F(ForwardTest, AnOverlongLineIsCutAndKeepsItsVersion) {
    // Uncut, the method and its blank, the prefix, the host part and the run of x make 4 + 101 +
    // 17 + 4040 = 4162 characters.
    Request("GET http://h.example/" + std::string(4040, 'x') + " HTTP/1.1\r\n");
    ProxyEntry proxy;
    proxy.host = "p.example";
    proxy.url_prefix = "/" + std::string(100, 'p');
    const std::string line = Line(&proxy);
    // The cut comes kVersionRoom before the limit, and the version is added after it. The text
    // before the version still ends in x, so the cut fell inside the URL and not in the version.
    EXPECT_EQ(line.size(), size_t(kRequestLineMax - kVersionRoom) + std::string(" HTTP/1.1\r\n").size());
    EXPECT_TRUE(line.ends_with("xxx HTTP/1.1\r\n"));
}

TEST_F(ForwardTest, TunnelsThroughAProxyChainAreOpenedWithConnect) {
    test::LogCapture log({2});
    Request("GET http://www.example.org:8000/x HTTP/1.1\r\n");
    auto last = std::make_unique<ProxyEntry>();
    last->host = "inner.example";
    last->port = 8888;
    ProxyEntry first;
    first.host = "outer.example";
    first.port = 3128;
    // Only the outer proxy is marked for tunnelling. It gets a CONNECT that names the next hop,
    // inner.example:8888, and not the origin; the unmarked inner proxy is handed back through
    // plain.
    first.Mark(ProxyMarks::Tunnel);
    // The outer entry owns the inner one from here on, and last is empty; the test reaches it
    // through first.next_hop.
    first.next_hop = std::move(last);
    s.req.proxy = &first;
    EXPECT_TRUE(HeaderAppend(browser.headers, "Proxy-Authorization", "Basic dTpw"));
    remote.pieces = {"HTTP/1.0 200 Connection established\r\nVia: x\r\n\r\n"};
    ProxyEntry* plain = nullptr;
    EXPECT_EQ(OpenProxyTunnels(browser, remote, 'C', plain, true), 1);
    EXPECT_EQ(plain, first.next_hop.get()); // the inner proxy takes the plain request
    EXPECT_EQ(remote.written, "CONNECT inner.example:8888 HTTP/1.1\r\nConnection: close\r\n"
                              "Proxy-Authorization: Basic dTpw\r\n\r\n");
    // The credentials went out with the CONNECT and are taken off the browser's headers, so the
    // plain request does not carry them again.
    EXPECT_EQ(HeaderFind(browser.headers, "Proxy-Authorization"), nullptr);
    EXPECT_TRUE(log.Has("CHTTP/1.0 200 Connection established"));
    EXPECT_TRUE(log.Has("CVia: x"));
}

TEST_F(ForwardTest, AProxyThatRefusesTheTunnelGetsThe502Page) {
    Request("GET http://www.example.org/x HTTP/1.1\r\n");
    ProxyEntry proxy;
    proxy.host = "strict.example";
    // This proxy has no next hop, so the CONNECT names the origin itself, with port 80 because the
    // URL gives none.
    proxy.Mark(ProxyMarks::Tunnel);
    s.req.proxy = &proxy;
    remote.pieces = {"HTTP/1.1 405 Method Not Allowed\r\n\r\n"};
    ProxyEntry* plain = nullptr;
    // A refusal gives -1 and leaves an error page for the browser; no reply at all gives 0, as the
    // end of this test shows.
    EXPECT_EQ(OpenProxyTunnels(browser, remote, 'C', plain, true), -1);
    // The first 36 characters are the request line up to its carriage return; the headers after it
    // are not compared.
    EXPECT_EQ(remote.written.substr(0, 36), "CONNECT www.example.org:80 HTTP/1.1\r");
    (void)ChainFlush(browser); // checked
    EXPECT_EQ(browser.written.rfind("HTTP/1.1 502 Cannot Connect\r\n", 0), 0u);
    EXPECT_NE(browser.written.find("> strict.example <"), std::string::npos);

    // Without a reply at all the tunnel fails quietly.
    ScriptConn silent;
    // No pieces are scripted here, so the CONNECT goes out and nothing comes back.
    silent.request = &s.req;
    EXPECT_EQ(OpenProxyTunnels(browser, silent, 'C', plain, true), 0);
}

} // namespace
} // namespace sievo
