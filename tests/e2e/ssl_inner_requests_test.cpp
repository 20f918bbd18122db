// Requests inside a decrypted tunnel are answered as plain ones are: also when the browser
// ended its side of the TLS session (close_notify) right after the request, or sent the next
// request before the answer to the first. The pages the proxy writes there itself belong to the
// https site, where nothing of the plain-http pseudo-host loads: they carry their style.

#include "e2e/ssl_e2e_fixture.h"

#include "core/session.h"
#include "core/settings_flags.h"
#include "transport/content_source.h"

#include <cstring>
#include <string>

namespace sievo::test {
namespace {

class SslInnerRequests : public SslTunnelFixture {
protected:
    void TearDown() override {
        gProxyHooks.FilterHeaders = nullptr;
        gProxyHooks.StartSourceView = nullptr;
        SslTunnelFixture::TearDown();
    }
};

TEST_F(SslInnerRequests, AGetWithMoreWaitingBehindItIsAnswered) {
    const std::string get = "GET /small.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Each time the browser ends its TLS sending after the requests.
    const struct {
        const char* name;
        std::string requests;
        int answers;
    } cases[] = {
        {"the browser's close_notify", get, 1},
        {"the next request, then close_notify", get + get, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = OpenTunnel(nginx->Port("good"));
        SslPtr ssl = Decrypted(*b);
        ASSERT_TRUE(ssl);
        ASSERT_TRUE(SslSend(ssl.get(), c.requests));
        EXPECT_EQ(SSL_shutdown(ssl.get()), 0); // sent; the proxy's comes later
        std::string got = SslReadUntil(ssl.get(), "", 1 << 20);
        int answers = 0;
        for (size_t at = 0; (at = got.find("<p>FILTERED small</p>", at)) != std::string::npos; ++at)
            answers++;
        EXPECT_EQ(answers, c.answers) << got;
    }
}

// Kills the requests for /ad... inside the tunnel.
int KillAds(Conn&, Session& s, int which) {
    return which == kFilterRequestHeaders && s.req.url && std::strstr(s.req.url, "/ad") ? 1 : 0;
}

TEST_F(SslInnerRequests, PagesTheProxyWritesThereCarryTheirStyle) {
    gProxyHooks.FilterHeaders = KillAds;
    gProxyHooks.StartSourceView = [](Conn& browser) { (void)StartSourceView(browser); }; // optional
    SettingsFlags = SettingsFlags | kSfFilterHeadersOut;
    const struct {
        const char* name;
        const char* path;
        bool source_view;
        const char* page_has;
    } cases[] = {
        {"source view", "/small.html", true, "<style>\n/* The source view"},
        {"killed page", "/ad.html", false, "Removed by"},
        {"killed picture", "/ad.gif", false, "GIF89a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFlags = c.source_view ? (SettingsFlags | kSfHtmlDebug) : (SettingsFlags & ~kSfHtmlDebug);
        auto b = OpenTunnel(nginx->Port("good"));
        SslPtr ssl = Decrypted(*b);
        ASSERT_TRUE(ssl);
        ASSERT_TRUE(SslSend(ssl.get(), std::string("GET ") + c.path +
                                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
        const std::string got = SslReadUntil(ssl.get(), "", 1 << 20);
        EXPECT_NE(got.find(c.page_has), std::string::npos) << got;
        EXPECT_EQ(got.find("http://"), std::string::npos) << got;
        EXPECT_EQ(got.find(".css"), std::string::npos) << got;
    }
}

} // namespace
} // namespace sievo::test
