// How a decrypted tunnel ends toward the browser. A reply that ends with the connection is
// whole only when the TLS session says so (close_notify); a bare end of the socket is what TLS
// shows for a cut, and a browser may throw away what came before it. A server that ends bare
// after such a body leaves it unsure, and so the proxy leaves the browser.

#include "e2e/ssl_e2e_fixture.h"
#include "support/origin_server.h"
#include "transport/ssl_handles.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace sievo::test {
namespace {

// The data of a chunked body; last_chunk tells whether its zero-size chunk and end came.
std::string Dechunk(const std::string& raw, bool* last_chunk) {
    std::string data;
    *last_chunk = false;
    for (size_t at = 0;;) {
        const size_t eol = raw.find("\r\n", at);
        if (eol == std::string::npos) return data;
        const size_t size = std::strtoul(raw.c_str() + at, nullptr, 16);
        if (size == 0) {
            *last_chunk = raw.compare(eol, 4, "\r\n\r\n") == 0;
            return data;
        }
        data.append(raw, eol + 2, size);
        at = eol + 2 + size + 2;
        if (at > raw.size()) return data;
    }
}

class SslTunnelEnd : public SslTunnelFixture {
protected:
    SslCtxPtr server_ctx = ServerCtx(good);

    // An origin that reads one request, sends reply and ends its TLS with close_notify or with
    // a bare close.
    OriginServer::Handler Answer(const std::string& reply, bool close_notify) {
        return [this, &reply, close_notify](RawConn& conn) {
            SslPtr ssl(SSL_new(server_ctx.get()));
            SSL_set_fd(ssl.get(), conn.fd());
            if (SSL_accept(ssl.get()) != 1) return;
            SslReadUntil(ssl.get(), "\r\n\r\n");
            if (SslSend(ssl.get(), reply) && close_notify) SSL_shutdown(ssl.get());
        };
    }
    // The decrypted tunnel b with request sent on it, its reads waiting ten seconds at most; null
    // when it could not be decrypted or sent on.
    SslPtr Ask(RawConn& b, const std::string& request) {
        SslPtr ssl = Decrypted(b);
        if (!ssl || !SslSend(ssl.get(), request)) return nullptr;
        timeval wait{10, 0};
        setsockopt(b.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        return ssl;
    }
};

TEST_F(SslTunnelEnd, AReplyThatEndsTheConnectionEndsWithCloseNotifyOnlyWhenItsEndIsKnown) {
    const std::string body(30000, 'b');
    char chunk_size[16];
    std::snprintf(chunk_size, sizeof chunk_size, "%zx\r\n", body.size());
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    const std::string until_close = head + "\r\n" + body;
    const std::string length_framed =
        head + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    const struct {
        const char* name;
        std::string reply;
        bool close_notify; // the server ends its TLS with close_notify, else with a bare close
        int end;           // how the browser's read ends (SslReadToEnd)
    } cases[] = {
        {"a body that ends at the close", until_close, true, 1},
        // Nothing tells the proxy whether the body was whole, so it cannot tell the browser.
        {"a body that ends at a bare close", until_close, false, 0},
        {"a Connection: close reply", length_framed, true, 1},
        {"a Connection: close reply that ends bare", length_framed, false, 1},
        {"a chunked body that ends before its last chunk",
         head + "Transfer-Encoding: chunked\r\n\r\n" + chunk_size + body + "\r\n", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OriginServer origin(Answer(c.reply, c.close_notify));
        auto b = OpenTunnel(origin.port());
        SslPtr ssl = Ask(*b, "GET /file HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        ASSERT_TRUE(ssl);
        std::string got;
        EXPECT_EQ(SslReadToEnd(ssl.get(), &got), c.end);
        const size_t at = got.find("\r\n\r\n");
        ASSERT_NE(at, std::string::npos) << got;
        EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got.substr(0, at);
        EXPECT_TRUE(got.substr(at + 4) == body) << got.size();
        b->Close();
        EXPECT_TRUE(InProcessProxy::WaitIdle());
    }
}

// A browser that keeps its connection gets a body that ends at the server's close in chunks;
// the last chunk says it is whole, so it follows only a close_notify from the server. After a
// bare end the browser gets the data without it and a bare end of its own.
TEST_F(SslTunnelEnd, AKeptBrowserGetsTheLastChunkOnlyWhenTheServerConfirmedItsEnd) {
    const std::string body(30000, 'k');
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + body;
    const struct {
        const char* name;
        bool close_notify; // the server ends its TLS with close_notify, else with a bare close
    } cases[] = {
        {"ended with close_notify", true},
        {"ended bare", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OriginServer origin(Answer(reply, c.close_notify));
        auto b = OpenTunnel(origin.port());
        SslPtr ssl = Ask(*b, "GET /file HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_TRUE(ssl);
        const std::string got = SslReadUntil(ssl.get(), "\r\n0\r\n\r\n");
        const size_t at = got.find("\r\n\r\n");
        ASSERT_NE(at, std::string::npos) << got;
        EXPECT_NE(got.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << got.substr(0, at);
        bool last_chunk = false;
        EXPECT_TRUE(Dechunk(got.substr(at + 4), &last_chunk) == body) << got.size();
        EXPECT_EQ(last_chunk, c.close_notify);
        if (!c.close_notify) {
            std::string rest;
            EXPECT_EQ(SslReadToEnd(ssl.get(), &rest), 0);
            EXPECT_EQ(rest, "");
        }
        b->Close();
        EXPECT_TRUE(InProcessProxy::WaitIdle());
    }
}

// The kept server connection ends bare as the second request reaches it; the request goes again
// on a new connection, whose reply is all the browser gets: the first end says nothing of it.
TEST_F(SslTunnelEnd, ARetriedRequestEndsAsItsOwnServerConnectionEnded) {
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst";
    std::atomic<int> accepted{0};
    OriginServer origin([&](RawConn& conn) {
        const int nth = accepted++;
        SslPtr ssl(SSL_new(server_ctx.get()));
        SSL_set_fd(ssl.get(), conn.fd());
        if (SSL_accept(ssl.get()) != 1) return;
        SslReadUntil(ssl.get(), "\r\n\r\n");
        if (!SslSend(ssl.get(), nth == 0 ? reply : "HTTP/1.1 200 OK\r\n\r\nsecond")) return;
        if (nth == 0)
            SslReadUntil(ssl.get(), "\r\n\r\n"); // then a bare close, no reply
        else
            SSL_shutdown(ssl.get());
    });
    auto b = OpenTunnel(origin.port());
    SslPtr ssl = Ask(*b, "GET /one HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(ssl);
    const std::string first = SslReadUntil(ssl.get(), "first");
    ASSERT_NE(first.find("first"), std::string::npos) << first;
    ASSERT_TRUE(SslSend(ssl.get(), "GET /two HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    std::string got;
    EXPECT_EQ(SslReadToEnd(ssl.get(), &got), 1);
    EXPECT_TRUE(got.size() > 6 && got.compare(got.size() - 6, 6, "second") == 0) << got;
    EXPECT_EQ(accepted.load(), 2);
    b->Close();
    EXPECT_TRUE(InProcessProxy::WaitIdle());
}

} // namespace
} // namespace sievo::test
