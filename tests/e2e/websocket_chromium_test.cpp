// A page in a real Chromium opens a ws:// and a wss:// WebSocket through the proxy, with HTTPS
// filtering on, and each gets its message echoed. Chromium tunnels both kinds with CONNECT:
// the ws:// one carries plain HTTP and is served as such, the wss:// one is decrypted with our
// CA (trusted in Chromium's NSS database) and goes on over the proxy's own TLS to the server.

#include "e2e/ssl_e2e_fixture.h"
#include "support/chromium_pipe.h"
#include "support/origin_server.h"
#include "support/websocket_echo.h"
#include "transport/ssl_handles.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <string>

namespace sievo::test {
namespace {

// The page the plain server serves; its ws:// socket goes back to the page's own server.
std::string EchoPage(int tls_port) {
    return "<!doctype html><html><head><title>WebSocket echo</title><style>"
           "body{font:18px sans-serif;margin:40px}td,th{padding:8px 16px;border:1px solid #888}"
           "table{border-collapse:collapse}</style></head><body>"
           "<h1>WebSocket echo through Sievomat</h1><table>"
           "<tr><th>Socket</th><th>Sent</th><th>Echoed</th></tr>"
           "<tr><td>ws://</td><td>hello over ws</td><td id='ws'>waiting</td></tr>"
           "<tr><td>wss://</td><td>hello over wss</td><td id='wss'>waiting</td></tr></table><script>"
           "function echo(id, url, text) {"
           "  const s = new WebSocket(url);"
           "  s.onopen = () => s.send(text);"
           "  s.onmessage = e => { document.getElementById(id).textContent = e.data; s.close(); };"
           "  s.onerror = () => { document.getElementById(id).textContent = 'error'; };"
           "}"
           "echo('ws', 'ws://' + location.host + '/echo', 'hello over ws');"
           "echo('wss', 'wss://127.0.0.1:" +
           std::to_string(tls_port) + "/echo', 'hello over wss');</script></body></html>";
}

class WebSocketsInChromium : public SslTunnelFixture {
protected:
    TempDir userHome;
};

TEST_F(WebSocketsInChromium, AWsAndAWssSocketEchoThroughTheProxy) {
    ASSERT_FALSE(ChromiumPath().empty()) << "chromium is needed (package chromium)";
    ASSERT_NO_FATAL_FAILURE(MakeNssDb(userHome, true));
    SslCtxPtr tls_ctx = ServerCtx(good);
    ASSERT_TRUE(tls_ctx);
    OriginServer tls([&](RawConn& c) {
        SslPtr ssl(SSL_new(tls_ctx.get()));
        SSL_set_fd(ssl.get(), c.fd());
        if (SSL_accept(ssl.get()) != 1) return;
        ByteIo io{[&](char* buf, int n) { return SSL_read(ssl.get(), buf, n); },
                  [&](const std::string& b) {
                      return SSL_write(ssl.get(), b.data(), int(b.size())) == int(b.size());
                  }};
        ServeWebSocketEcho(io, "");
        SSL_shutdown(ssl.get());
    });
    const std::string page = EchoPage(tls.port());
    OriginServer plain([&](RawConn& c) {
        ByteIo io{[&](char* buf, int n) { return int(recv(c.fd(), buf, size_t(n), 0)); },
                  [&](const std::string& b) { return c.Send(b); }};
        ServeWebSocketEcho(io, page);
    });

    ChromiumPipe browser(ProxyUrl(), userHome.path());
    ASSERT_TRUE(browser.ready()) << browser.Log();
    ASSERT_TRUE(browser.Open("http://127.0.0.1:" + std::to_string(plain.port()) + "/"));
    const bool ws = browser.WaitUntil("document.getElementById('ws').textContent === 'hello over ws'");
    const bool wss = browser.WaitUntil("document.getElementById('wss').textContent === 'hello over wss'");
    EXPECT_TRUE(
        browser.Screenshot(std::string(SIEVOMAT_SOURCE_DIR) + "/build/screenshots/websocket-echo.png"));
    EXPECT_TRUE(ws) << browser.Eval("document.body.innerText") << log->All();
    EXPECT_TRUE(wss) << browser.Eval("document.body.innerText") << log->All();

    // Both upgrades were seen by the proxy in the clear: the wss one inside a decrypted tunnel.
    const std::string all = log->All();
    EXPECT_NE(all.find("Plain tunnel to 127.0.0.1, served as HTTP"), std::string::npos) << all;
    EXPECT_NE(all.find("SSL cipher"), std::string::npos) << all;
    size_t switched = 0;
    for (size_t at = 0; (at = all.find("Switched protocols", at)) != std::string::npos; at++)
        switched++;
    EXPECT_EQ(switched, 2u) << all;
    EXPECT_TRUE(ui.Boxes().empty());
}

} // namespace
} // namespace sievo::test
