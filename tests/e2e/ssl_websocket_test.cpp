// A WebSocket inside a decrypted tunnel: the browser's TLS ends at the proxy's certificate, the
// upgrade goes on over the proxy's own TLS connection to the server, and after the 101 the
// decrypted bytes pass untouched both ways.

#include "core/app_state.h"
#include "e2e/ssl_e2e_fixture.h"
#include "support/origin_server.h"
#include "support/raw_http.h"
#include "transport/ssl_handles.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace sievo::test {
namespace {

// Plays both ends of an upgrade around the proxy: an OriginServer callback answers as the server
// while the test body acts as the browser over a CONNECT tunnel. The server sends kSwitchHead,
// reads the client's frame and returns it behind its own, so one comparison in the browser proves
// both directions. One test wraps both legs in TLS, one sends plain HTTP through the tunnel, and
// one sends bytes that are not HTTP. What the server was asked is kept in a string and checked
// once the exchange is over.
const std::string kSwitchHead = "HTTP/1.1 101 Switching Protocols\r\n"
                                "Upgrade: websocket\r\n"
                                "Connection: Upgrade\r\n"
                                "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
// A masked binary frame: two header bytes, four mask bytes and eight of payload, 14 in all. The
// length is given because the payload holds a zero byte, where a plain C string would end. Line
// ends, the zero and 0xff would expose any handling of the stream as text.
const std::string kClientFrame = std::string("\x82\x88\x01\x02\x03\x04\r\n0\r\n\0\xff\n", 14);
// An unmasked text frame, as servers send: two header bytes and five letters.
const std::string kServerFrame = std::string("\x81\x05hello", 7);

// The server end: TLS with the certificate of ctx, then serve until it returns.
OriginServer::Handler OverTls(SSL_CTX* ctx, std::function<void(SSL*)> serve) {
    return [ctx, serve](RawConn& c) {
        SslPtr ssl(SSL_new(ctx));
        SSL_set_fd(ssl.get(), c.fd());
        if (SSL_accept(ssl.get()) != 1) return;
        serve(ssl.get());
        SslReadUntil(ssl.get(), "", 1); // until the proxy closes
        SSL_shutdown(ssl.get());
    };
}

class SslWebSocket : public SslTunnelFixture {
protected:
    SslCtxPtr server_ctx = ServerCtx(good);
    void TearDown() override {
        gApp.ServerTimeout = kDefaultServerTimeout;
        SslTunnelFixture::TearDown();
    }
    // The browser's TLS inside a decrypted tunnel to port, switched to a WebSocket.
    SslPtr Switched(RawConn& b) {
        SslPtr ssl = Decrypted(b);
        if (!ssl || !SslSend(ssl.get(), "GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n"))
            return nullptr;
        if (SslReadUntil(ssl.get(), "\r\n\r\n") != kSwitchHead) return nullptr;
        return ssl;
    }
};

TEST_F(SslWebSocket, FramesPassBothWaysInsideADecryptedTunnel) {
    // The handshake reply, then an echo.
    std::string asked;
    OriginServer origin(OverTls(server_ctx.get(), [&](SSL* ssl) {
        asked = SslReadUntil(ssl, "\r\n\r\n");
        if (!SslSend(ssl, kSwitchHead)) return;
        const std::string frame = SslReadUntil(ssl, "", kClientFrame.size());
        (void)SslSend(ssl, kServerFrame + frame);
    }));
    auto b = OpenTunnel(origin.port());
    SslPtr ssl = Decrypted(*b);
    ASSERT_TRUE(ssl) << "the tunnel is decrypted with the proxy's certificate";

    ASSERT_TRUE(SslSend(ssl.get(), "GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                   "Sec-WebSocket-Version: 13\r\n\r\n"));
    EXPECT_EQ(SslReadUntil(ssl.get(), "\r\n\r\n"), kSwitchHead);
    ASSERT_TRUE(SslSend(ssl.get(), kClientFrame));
    EXPECT_EQ(SslReadUntil(ssl.get(), "", kServerFrame.size() + kClientFrame.size()),
              kServerFrame + kClientFrame);
    SSL_shutdown(ssl.get());
    b->Close();
    EXPECT_TRUE(InProcessProxy::WaitIdle());
    EXPECT_NE(asked.find("Connection: upgrade\r\n"), std::string::npos) << asked;
    EXPECT_NE(asked.find("Upgrade: websocket\r\n"), std::string::npos) << asked;
}

// A server may speak first: its message in the same record as the 101 is in the proxy's hands
// before the relay starts, and must reach the browser without waiting for more input.
TEST_F(SslWebSocket, AServerMessageThatCameWithTheSwitchIsRelayedAtOnce) {
    // Longer than one read of the proxy's buffer: the rest waits decrypted in its SSL layer.
    const std::string message = std::string("\x82\x7e\x17\x70", 4) + std::string(6000, 'm');
    OriginServer origin(OverTls(server_ctx.get(), [&](SSL* ssl) {
        SslReadUntil(ssl, "\r\n\r\n");
        if (SslSend(ssl, kSwitchHead + message))
            (void)SslSend(ssl, SslReadUntil(ssl, "", kClientFrame.size()));
    }));
    auto b = OpenTunnel(origin.port());
    SslPtr ssl = Decrypted(*b);
    ASSERT_TRUE(ssl);
    ASSERT_TRUE(SslSend(ssl.get(), "GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n"));
    // Nothing more is sent until the server's message came.
    timeval wait{5, 0};
    setsockopt(b->fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    EXPECT_EQ(SslReadUntil(ssl.get(), "", kSwitchHead.size() + message.size()), kSwitchHead + message);
    ASSERT_TRUE(SslSend(ssl.get(), kClientFrame));
    EXPECT_EQ(SslReadUntil(ssl.get(), "", kClientFrame.size()), kClientFrame);
    SSL_shutdown(ssl.get());
    b->Close();
    EXPECT_TRUE(InProcessProxy::WaitIdle());
}

// A browser may end its sending and still wait for the answer: the server hears the end as the
// browser said it, through the proxy's own TLS, and what it answers afterwards still arrives.
TEST_F(SslWebSocket, TheServerAnswersABrowserThatEndedItsSending) {
    // More than one record, sent at once with the close after it: part of it waits in the
    // proxy's SSL layer when the socket already shows the end.
    const std::string answer = std::string("\x82\x7f\0\0\0\0\0\0\x9c\x40", 10) + std::string(40000, 'a');
    const struct {
        const char* name;
        bool close_notify; // the browser ends with close_notify, else with the socket's end only
    } cases[] = {{"close_notify", true}, {"the socket's end", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string heard;
        int end = -2;
        OriginServer origin(OverTls(server_ctx.get(), [&](SSL* ssl) {
            SslReadUntil(ssl, "\r\n\r\n");
            if (!SslSend(ssl, kSwitchHead)) return;
            timeval wait{10, 0};
            setsockopt(SSL_get_fd(ssl), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            end = SslReadToEnd(ssl, &heard);
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // well after the end
            (void)SslSend(ssl, answer);
        }));
        auto b = OpenTunnel(origin.port());
        SslPtr ssl = Switched(*b);
        ASSERT_TRUE(ssl);
        ASSERT_TRUE(SslSend(ssl.get(), kClientFrame));
        if (c.close_notify)
            EXPECT_EQ(SSL_shutdown(ssl.get()), 0) << "sent; the proxy's comes later";
        else
            shutdown(b->fd(), SHUT_WR);
        timeval wait{10, 0};
        setsockopt(b->fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::string got;
        EXPECT_EQ(SslReadToEnd(ssl.get(), &got), 1)
            << "the server's close ends the tunnel, with close_notify";
        EXPECT_EQ(got.size(), answer.size());
        EXPECT_TRUE(got == answer);
        b->Close();
        EXPECT_TRUE(InProcessProxy::WaitIdle());
        EXPECT_EQ(heard, kClientFrame);
        EXPECT_EQ(end, 1) << "the browser's end reaches the server as close_notify";
    }
}

TEST_F(SslWebSocket, AServerSilentAfterTheBrowsersEndIsGivenUpAfterServerTimeout) {
    gApp.ServerTimeout = 1;
    // The server hears the end, then neither answers nor closes.
    std::atomic<bool> done{false};
    OriginServer origin(OverTls(server_ctx.get(), [&](SSL* ssl) {
        SslReadUntil(ssl, "\r\n\r\n");
        if (!SslSend(ssl, kSwitchHead)) return;
        std::string heard;
        (void)SslReadToEnd(ssl, &heard); // checked
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }));
    auto b = OpenTunnel(origin.port());
    SslPtr ssl = Switched(*b);
    ASSERT_TRUE(ssl);
    const int id = gCounters.RequestCounter.load();
    ASSERT_TRUE(SslSend(ssl.get(), kClientFrame));
    EXPECT_EQ(SSL_shutdown(ssl.get()), 0);
    timeval wait{10, 0};
    setsockopt(b->fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string got;
    EXPECT_EQ(SslReadToEnd(ssl.get(), &got), 1)
        << "the relay waits for the server, then ends with close_notify";
    EXPECT_EQ(got, "");
    EXPECT_TRUE(log->WaitFor("R** " + std::to_string(id) +
                             " Server silent after the browser's end of sending: timed out **"))
        << log->All();
    done = true;
    b->Close();
    EXPECT_TRUE(InProcessProxy::WaitIdle());
}

// Exactly n bytes from a plain socket, or what came before the end or the time-out.
std::string ReadExact(int fd, size_t n) {
    std::string got;
    char buf[4096];
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        // The ten seconds apply to each wait, not to the whole read.
        if (poll(&p, 1, 10000) <= 0) break;
        const ssize_t r = recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
        if (r <= 0) break;
        got.append(buf, size_t(r));
    }
    return got;
}

TEST_F(SslWebSocket, APlainWebSocketInATunnelIsServedAsHttp) {
    std::string asked;
    OriginServer origin([&](RawConn& c) {
        RawMessage m;
        if (!c.ReadRequest(&m)) return;
        asked = m.head;
        c.Send(kSwitchHead);
        const std::string frame = ReadExact(c.fd(), kClientFrame.size());
        c.Send(kServerFrame + frame);
    });
    auto b = OpenTunnel(origin.port());
    ASSERT_TRUE(b->Send("GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\n\r\n"));
    RawMessage head;
    ASSERT_TRUE(b->ReadResponse(&head));
    EXPECT_EQ(head.head, kSwitchHead);
    ASSERT_TRUE(b->Send(kClientFrame));
    EXPECT_EQ(ReadExact(b->fd(), kServerFrame.size() + kClientFrame.size()), kServerFrame + kClientFrame);
    EXPECT_NE(asked.find("GET /chat HTTP/1.1\r\n"), std::string::npos) << asked;
    EXPECT_NE(asked.find("Connection: upgrade\r\n"), std::string::npos) << asked;
    EXPECT_NE(log->All().find("Plain tunnel to 127.0.0.1, served as HTTP"), std::string::npos) << log->All();
}

TEST_F(SslWebSocket, AnotherProtocolInATunnelIsRelayedAsItIs) {
    const std::string hello = std::string("\x00\x01 not http\r\n\r\n", 15);
    OriginServer origin([&](RawConn& c) { c.Send("echo:" + ReadExact(c.fd(), hello.size())); });
    auto b = OpenTunnel(origin.port());
    ASSERT_TRUE(b->Send(hello));
    EXPECT_EQ(b->ReadAll(10000), "echo:" + hello); // the server's close ends the tunnel
    EXPECT_NE(log->All().find("Plain tunnel to 127.0.0.1, relayed as it is"), std::string::npos)
        << log->All();
}

} // namespace
} // namespace sievo::test
