// Requests inside a decrypted tunnel are answered as plain ones are: also when the browser
// ended its side of the TLS session (close_notify) right after the request, or sent the next
// request before the answer to the first.

#include "e2e/ssl_e2e_fixture.h"

#include <string>

namespace sievo::test {
namespace {

class SslInnerRequests : public SslTunnelFixture {};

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

} // namespace
} // namespace sievo::test
