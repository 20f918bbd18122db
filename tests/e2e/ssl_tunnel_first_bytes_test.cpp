// A browser need not wait for "200 Connection established": it may write the CONNECT and the
// tunnel's first bytes (a TLS ClientHello, a request, anything) in one packet. The bytes read
// with the CONNECT head are the tunnel's start, on every road a tunnel can take. A head whose
// last CR came in one packet and its LF in the next starts its tunnel after that LF.

#include "e2e/ssl_e2e_fixture.h"
#include "support/origin_server.h"
#include "support/raw_http.h"
#include "transport/ssl_handles.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace sievo::test {
namespace {

constexpr int kWaitMs = 10000;

std::string ConnectHead(int port) {
    const std::string target = "127.0.0.1:" + std::to_string(port);
    return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
}

// The proxy's reply head, read a byte at a time so that no byte of the tunnel after it is taken.
std::string ReadHeadOnly(int fd) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        char c;
        if (poll(&p, 1, kWaitMs) <= 0 || recv(fd, &c, 1, 0) != 1) break;
        head += c;
    }
    return head;
}

// How the CONNECT head and the tunnel's first bytes go out.
enum class Split {
    OnePacket, // head and first bytes in one send
    LfLater,   // the head up to its last CR; after the 200, its LF and the first bytes
};

// Sends the CONNECT head and first; returns the proxy's reply head (read with LfLater only:
// the caller reads it otherwise).
std::string SendConnect(RawConn& b, int port, const std::string& first, Split split) {
    const std::string head = ConnectHead(port);
    if (split == Split::OnePacket) return b.Send(head + first) ? "" : "send failed";
    if (!b.Send(head.substr(0, head.size() - 1))) return "send failed";
    std::string reply = ReadHeadOnly(b.fd());
    return b.Send("\n" + first) ? reply : "send failed";
}

// A TLS client whose ClientHello goes out with the CONNECT head; then the handshake goes on
// over the socket. Returns the page the GET inside fetched, "" on failure.
std::string TlsInTheConnectPacket(RawConn& b, int port, const std::string& trusted_ca, Split split,
                                  std::string* why) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (SSL_CTX_load_verify_locations(ctx.get(), trusted_ca.c_str(), nullptr) != 1) return "";
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    SslPtr ssl(SSL_new(ctx.get()));
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), in, out);
    (void)SSL_connect(ssl.get()); // setup: it writes the ClientHello, then waits for the ServerHello
    char* hello = nullptr;
    const long n = BIO_get_mem_data(out, &hello);
    if (n <= 0) return "";
    *why = SendConnect(b, port, std::string(hello, size_t(n)), split);
    if (split == Split::OnePacket && why->empty()) *why = ReadHeadOnly(b.fd());
    if (why->rfind("HTTP/1.1 200 ", 0) != 0) return "";
    SSL_set_fd(ssl.get(), b.fd());
    if (SSL_connect(ssl.get()) != 1) {
        *why = "no handshake after the 200";
        return "";
    }
    const std::string get = "GET /small.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (SSL_write(ssl.get(), get.data(), int(get.size())) != int(get.size())) return "";
    std::string page;
    char buf[4096];
    for (int r; (r = SSL_read(ssl.get(), buf, sizeof buf)) > 0;)
        page.append(buf, size_t(r));
    return page;
}

class TunnelFirstBytes : public SslTunnelFixture {};

TEST_F(TunnelFirstBytes, AClientHelloInTheConnectPacketStartsTheHandshake) {
    const struct {
        const char* name;
        bool decrypt;
        Split split;
        const char* page_has;
    } cases[] = {
        {"decrypted", true, Split::OnePacket, "FILTERED small"},
        {"passed through", false, Split::OnePacket, "ORIGINAL small"},
        {"decrypted, the head's LF later", true, Split::LfLater, "FILTERED small"},
        {"passed through, the head's LF later", false, Split::LfLater, "ORIGINAL small"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFlags = c.decrypt ? (kSfEnable | kSfUseSSLeay | kSfFilterHTML) : (kSfEnable | kSfFilterHTML);
        auto b = proxy->Browser();
        std::string why;
        const std::string page = TlsInTheConnectPacket(
            *b, nginx->Port("good"), c.decrypt ? OurCa() : home.slash() + "certs.pem", c.split, &why);
        EXPECT_NE(page.find(c.page_has), std::string::npos) << why << page;
    }
}

TEST_F(TunnelFirstBytes, PlainBytesInTheConnectPacketReachTheServer) {
    const std::string other = std::string("\x00\x01 not http\r\n\r\n", 15);
    OriginServer http(ReplyOnce("HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nserved"));
    OriginServer echo([&](RawConn& c) {
        std::string got;
        char buf[64];
        while (got.size() < other.size()) {
            const ssize_t n = recv(c.fd(), buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
        c.Send("echo:" + got);
    });
    const std::string get = "GET /in HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const struct {
        const char* name;
        bool decrypt;
        int port;
        std::string first;
        std::string answer_has;
    } cases[] = {
        {"a request, served as HTTP", true, http.port(), get, "\r\n\r\nserved"},
        {"another protocol, relayed", true, echo.port(), other, "echo:" + other},
        {"another protocol, passed through", false, echo.port(), other, "echo:" + other},
    };
    for (const Split split : {Split::OnePacket, Split::LfLater}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (split == Split::LfLater ? ", the head's LF later" : ""));
            SettingsFlags = c.decrypt ? (kSfEnable | kSfUseSSLeay | kSfFilterHTML) : kSfEnable;
            auto b = proxy->Browser();
            std::string got = SendConnect(*b, c.port, c.first, split);
            got += b->ReadAll(kWaitMs);
            EXPECT_EQ(got.rfind("HTTP/1.1 200 Connection established\r\n", 0), 0u) << got;
            EXPECT_NE(got.find(c.answer_has), std::string::npos) << got;
        }
    }
    const std::vector<RawMessage> served = http.requests();
    ASSERT_EQ(served.size(), 2u);
    for (const RawMessage& m : served)
        EXPECT_EQ(m.StartLine(), "GET /in HTTP/1.1") << m.head;
}

} // namespace
} // namespace sievo::test
