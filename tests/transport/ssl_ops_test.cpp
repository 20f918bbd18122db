/*
 * Drives the SSL operations over a socket pair, with a Conn on one end and OpenSSL itself playing
 * the peer in a thread on the other. Browser is the client where the Conn acts as server; Server
 * is the site where the Conn acts as client and may have to ask the user about a certificate. The
 * usual order is to start the peer, build a ConnEnd, call SslStart, exchange data, close and join.
 * What the peer thread recorded is read only after the join.
 */
#include "core/app_state.h"
#include "core/request_info.h"
#include "ssl_conn_test.h"
#include "ssl_test_pki.h"
#include "ssl_test_ui.h"
#include "support/temp_dir.h"
#include "transport/base_stage.h"
#include "transport/ssl_lib.h"
#include "transport/ssl_ops.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sievo {
namespace {

using namespace testpki;
using namespace testui;
namespace fs = std::filesystem;

// Adds nothing to the shared fixture but a name of its own for these tests.
struct SslOpsTest : SslConnTest {};

// A browser that trusts the test CA and checks the host name; runs body after the handshake.
void Browser(int fd, X509* trusted, const char* host, std::function<void(SSL*)> body) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    // The store takes its own reference, so the caller's certificate stays valid and owned by the
    // caller.
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), trusted);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    SslPtr ssl(SSL_new(ctx.get()));
    SSL_set_fd(ssl.get(), fd);
    // Makes the host name part of the verification, so a leaf for another name fails the
    // handshake. The call after it only announces the name to the server.
    SSL_set1_host(ssl.get(), host);
    SSL_set_tlsext_host_name(ssl.get(), host);
    // A failed handshake skips body without reporting anything; the test notices because what body
    // should have recorded is missing. The descriptor stays open here, since SSL_set_fd does not
    // take ownership of it.
    if (SSL_connect(ssl.get()) == 1) body(ssl.get());
}

TEST_F(SslOpsTest, BrowserEndDecryptsWithALeafForTheHost) {
    std::string got;
    // Stays -1 if the peer never gets to its second read, which tells that apart from a 0 for a
    // connection cut without a close_notify.
    int closeNotify = -1;
    Peer([&](int fd) {
        Browser(fd, ca.cert.get(), "shop.test", [&](SSL* ssl) {
            SSL_write(ssl, "GET / HTTP/1.1\r\n", 16);
            char buf[64];
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n > 0) got.assign(buf, size_t(n));
            // After the reply the next event has to be the close_notify alert: SSL_read gives 0
            // and the error is SSL_ERROR_ZERO_RETURN. A bare close of the socket would give
            // another error.
            n = SSL_read(ssl, buf, sizeof buf);
            closeNotify = n == 0 && SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
        });
    });
    ConnEnd b(fds[0], "shop.test", ConnFlags::SslServer | ConnFlags::SslTunnel | ConnFlags::BrowserSide);
    ASSERT_GT(SslStart(b.conn), 0);
    // From here on, calls through the Conn's ops reach the SSL layer instead of the bare socket.
    EXPECT_EQ(b.conn.ops, &SslOps);
    EXPECT_TRUE(b.conn.Has(ConnFlags::SslStarted));
    char buf[64];
    ASSERT_EQ(SslRead(b.conn, buf, sizeof buf), 16);
    EXPECT_EQ(std::string(buf, 16), "GET / HTTP/1.1\r\n");
    EXPECT_EQ(SslWrite(b.conn, "HTTP/1.1 200 OK\r\n", 17), 17);
    // The letter passed in becomes the first character of the log line, hence the prefix "GSSL".
    Ssl_PrintStats(b.conn, 'G');
    EXPECT_TRUE(sink.HasPrefix("GSSL cipher TLSv1.3 TLS_"));
    (void)SslClose(b.conn); // closing
    EXPECT_EQ(b.sock, kNoSocket);
    EXPECT_EQ(b.conn.ssl, nullptr);
    peer.join();
    EXPECT_EQ(got, "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(closeNotify, 1);
}

TEST_F(SslOpsTest, BrowserEndFaultsEndTheHandshakeOnly) {
    // Each peer spoils the handshake in its own way. The last one says nothing for 3.5 seconds,
    // longer than the fixture's ClientTimeout of 2, so SslStart is left facing silence.
    struct Case {
        const char* name;
        std::function<void(int)> peer;
        const char* host;
    } cases[] = {
        {"plain text into the tunnel",
         [](int fd) { (void)!write(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 27); }, "shop.test"},
        {"closes at once", [](int) {}, "shop.test"},
        {"stalls", [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(3500)); }, "shop.test"},
    };
    for (Case& c : cases) {
        // The first round uses the pair from SetUp. Later rounds find the -1 set at the end of the
        // loop and make a fresh one.
        if (fds[0] < 0) {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        }
        Peer(c.peer);
        ConnEnd b(fds[0], c.host, ConnFlags::SslServer | ConnFlags::SslTunnel | ConnFlags::BrowserSide);
        EXPECT_LE(SslStart(b.conn), 0) << c.name;
        (void)SslClose(b.conn); // closing
        // The next Peer call assigns to the same std::thread, and assigning to one that is still
        // joinable ends the program.
        peer.join();
        fds[0] = -1;
    }
    // No certificate for a name that is none: the Conn stays as it was.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // The space makes this no valid host name, so no leaf can be made and SslStart returns before
    // it creates any SSL state.
    ConnEnd b(fds[0], "bad host", ConnFlags::SslServer | ConnFlags::SslTunnel | ConnFlags::BrowserSide);
    EXPECT_EQ(SslStart(b.conn), 0);
    EXPECT_EQ(b.conn.ssl, nullptr);
    EXPECT_FALSE(b.conn.Has(ConnFlags::SslStarted));
    // Closed by hand because the Conn never started SSL and SslClose is not called on it.
    close(fds[0]);
    // The refused name must not leave a leaf file in the certs folder either.
    EXPECT_FALSE(fs::exists(dir + "certs/bad host.pem"));
}

// A server showing cert; records the SNI it saw and keeps its end open until the client closes.
void Server(int fd, const Pki& cert, std::string* sni, const char* reply = nullptr) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate(ctx.get(), cert.cert.get());
    SSL_CTX_use_PrivateKey(ctx.get(), cert.key.get());
    SslPtr ssl(SSL_new(ctx.get()));
    SSL_set_fd(ssl.get(), fd);
    // On a failed handshake sni is left untouched, so a test that finds a name there knows the
    // handshake was completed.
    if (SSL_accept(ssl.get()) != 1) return;
    const char* name = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name);
    if (sni) *sni = name ? name : "";
    if (reply) SSL_write(ssl.get(), reply, int(std::strlen(reply)));
    char buf[16];
    // Keeps reading so that the descriptor stays open: Peer closes it as soon as this function
    // returns, which the client would see as the server hanging up.
    while (SSL_read(ssl.get(), buf, sizeof buf) > 0) {
    }
}

TEST_F(SslOpsTest, ServerEndChecksTheCertificateAndAsks) {
    Pki good = TestLeaf("www.site.test", "DNS:www.site.test", &ca);
    Pki self = TestLeaf("www.site.test", "DNS:www.site.test", nullptr);
    // The two numbers are seconds relative to now: valid from three days ago until one day ago.
    Pki expired = TestLeaf("www.site.test", "DNS:www.site.test", &ca, -3 * 86400, -86400);
    Pki wrongName = TestLeaf("other.test", "DNS:other.test", &ca);
    // A result of 0 is a refusal and 1 an accepted connection. prompts counts the boxes shown, so
    // the trusted certificate must pass without any.
    struct Case {
        const char* name;
        const Pki* cert;
        int answer; // button; -1 cautious ("Deny")
        int result;
        const char* logged;
        size_t prompts;
    } cases[] = {
        {"trusted", &good, -1, 1, nullptr, 0},
        {"self-signed, denied", &self, -1, 0, "RSSL Verify: [0:18] self-signed certificate", 1},
        {"expired, allowed once", &expired, 0, 1, "RSSL Verify: [0:10] certificate has expired", 1},
        {"wrong name, denied", &wrongName, 1, 0, nullptr, 1},
    };
    for (Case& c : cases) {
        if (fds[0] < 0) {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        }
        std::string sni;
        const Pki* cert = c.cert;
        Peer([&sni, cert](int fd) { Server(fd, *cert, &sni); });
        // Boxes are counted per case, so those of the round before have to go first.
        ui.ClearBoxes();
        ui.answer = c.answer;
        ConnEnd r(fds[0], "www.site.test", 0);
        EXPECT_EQ(SslStart(r.conn), c.result) << c.name;
        EXPECT_EQ(ui.boxes.size(), c.prompts) << c.name;
        // The second number in the expected text is OpenSSL's verification code: 18 for a
        // self-signed leaf, 10 for an expired one.
        if (c.logged) {
            EXPECT_TRUE(sink.HasPrefix(c.logged)) << c.name;
        }
        if (std::string(c.name) == "wrong name, denied") {
            ASSERT_EQ(ui.boxes.size(), 1u);
            EXPECT_NE(ui.boxes[0].detail.find("Certificate's host name (CN) doesn't match the site's"),
                      std::string::npos);
        }
        (void)SslClose(r.conn); // closing
        peer.join();
        // Server stores the name only after its own handshake succeeded, and this holds for the
        // denied cases too, so the refusal comes after the TLS handshake and not in the middle of
        // it.
        EXPECT_EQ(sni, "www.site.test") << c.name;
        fds[0] = -1;
    }

    // "Allow for Session": no checks and no prompt for that host afterwards.
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        Peer([&](int fd) { Server(fd, self, nullptr); });
        ui.ClearBoxes();
        ui.answer = 2;
        ConnEnd r(fds[0], "www.site.test", 0);
        // The first round asks and returns 3 for the session-wide answer. The second uses a new
        // Conn with the same self-signed certificate and returns 1 without a box, so the
        // permission is kept outside the Conn.
        EXPECT_EQ(SslStart(r.conn), round == 0 ? 3 : 1);
        EXPECT_EQ(ui.boxes.size(), round == 0 ? 1u : 0u);
        (void)SslClose(r.conn); // closing
        peer.join();
    }
}

TEST_F(SslOpsTest, ServerEndStartsAfterTheLineEndAProxysAnswerLeftOpen) {
    // A proxy's answer to CONNECT read up to a lone CR: its LF may still come, ahead of the
    // server's handshake, or not at all.
    Pki good = TestLeaf("www.site.test", "DNS:www.site.test", &ca);
    for (const bool lf_comes : {true, false}) {
        SCOPED_TRACE(lf_comes ? "the LF comes" : "no LF");
        if (fds[0] < 0) {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        }
        Peer([&](int fd) {
            // Written before Server starts, so it precedes every TLS byte on the wire.
            if (lf_comes) (void)!write(fd, "\n", 1);
            Server(fd, good, nullptr);
        });
        ConnEnd r(fds[0], "www.site.test", 0);
        // Tells the Conn to drop one LF if that is what comes next. When it comes, it must not
        // reach the TLS layer as the start of a record; when it does not, the first handshake byte
        // must not be swallowed in its place.
        SkipPartnerIfNext(r.conn, '\n');
        EXPECT_EQ(SslStart(r.conn), 1);
        (void)SslClose(r.conn); // closing
        peer.join();
        fds[0] = -1;
    }
}

TEST_F(SslOpsTest, ServerClosingDuringTheHandshakeFailsWithoutPrompt) {
    // Waits for the client's first bytes before hanging up, so the failure falls inside the
    // handshake. No certificate was shown, so there is nothing to ask the user about.
    Peer([](int fd) {
        char buf[512];
        (void)!read(fd, buf, sizeof buf); // the ClientHello, then hang up
    });
    ConnEnd r(fds[0], "www.site.test", 0);
    EXPECT_LE(SslStart(r.conn), 0);
    EXPECT_TRUE(ui.boxes.empty());
    (void)SslClose(r.conn); // closing
}

TEST_F(SslOpsTest, ReadsWithTimeoutServeBytesTheSslLayerHolds) {
    Pki good = TestLeaf("www.site.test", "DNS:www.site.test", &ca);
    // Fits in a single TLS record, which holds up to 16384 bytes. The first read of 100 takes the
    // whole record off the socket and leaves 11900 bytes inside the SSL layer.
    std::string big(12000, 'x');
    Peer([&](int fd) { Server(fd, good, nullptr, big.c_str()); });
    ConnEnd r(fds[0], "www.site.test", 0);
    ASSERT_EQ(SslStart(r.conn), 1);
    r.conn.recv_timeout = 1;
    size_t total = 0;
    char buf[100];
    // From the second round on the socket has nothing more to offer. A read that waited on the
    // socket alone would time out here, so it has to look at the SSL layer's own bytes first.
    while (total < big.size()) {
        int n = SslRead(r.conn, buf, sizeof buf);
        ASSERT_GT(n, 0) << "after " << total << " bytes";
        total += size_t(n);
    }
    EXPECT_FALSE(r.conn.Has(ConnFlags::RecvFailed));
    // Silence afterwards is a time-out, not a failure.
    EXPECT_EQ(SslRead(r.conn, buf, sizeof buf), -1);
    EXPECT_FALSE(r.conn.Has(ConnFlags::RecvFailed));
    (void)SslClose(r.conn); // closing
}

// A chunk's size line and its data: the line shares the first record with the data's start,
// and no more records go out than the bytes need; every byte arrives, in order.
TEST_F(SslOpsTest, WriteBothSendsTheFirstPartWithTheStartOfTheSecond) {
    const struct {
        int an, bn;
    } cases[] = {
        {6, 2000},
        {6, kTlsRecordData - 6}, // exactly one record
        {6, kTlsRecordData - 5}, // one byte over
        {6, kTlsRecordData},
        {7, 40000},
        {7, 3 * kTlsRecordData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.an) + " + " + std::to_string(c.bn));
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        std::string a(size_t(c.an), 0), b(size_t(c.bn), 0);
        // Letters for the first part and a pattern repeating every 251 bytes for the second, so
        // that a piece out of order or sent twice breaks the comparison.
        for (size_t i = 0; i < a.size(); i++)
            a[i] = char('A' + i);
        for (size_t i = 0; i < b.size(); i++)
            b[i] = char(i % 251);
        std::string got;
        std::vector<int> records;
        std::thread browser([&, fd = pair[1]] {
            Browser(fd, ca.cert.get(), "shop.test", [&](SSL* ssl) {
                // Room for four records, yet SSL_read hands out at most one record per call, so
                // each entry in records is the size of one record.
                std::vector<char> buf(4 * kTlsRecordData);
                // Stops at the expected number of bytes instead of waiting for the close, because
                // the main thread joins before it calls SslClose.
                while (got.size() < a.size() + b.size()) {
                    const int n = SSL_read(ssl, buf.data(), int(buf.size()));
                    if (n <= 0) break;
                    records.push_back(n);
                    got.append(buf.data(), size_t(n));
                }
            });
        });
        ConnEnd end(pair[0], "shop.test",
                    ConnFlags::SslServer | ConnFlags::SslTunnel | ConnFlags::BrowserSide);
        ASSERT_GT(SslStart(end.conn), 0);
        EXPECT_EQ(SslWriteBoth(end.conn, a.data(), c.an, b.data(), c.bn), c.an + c.bn);
        browser.join();
        (void)SslClose(end.conn); // closing
        close(pair[1]);
        EXPECT_TRUE(got == a + b) << got.size();
        ASSERT_FALSE(records.empty());
        // More bytes than the size line alone means that the data's start travelled in the same
        // record.
        EXPECT_GT(records[0], c.an);
        // The total divided by the record size, rounded up. With 6 + (kTlsRecordData - 6) bytes
        // that is one record; a single byte more makes it two.
        EXPECT_EQ(int(records.size()), (c.an + c.bn + kTlsRecordData - 1) / kTlsRecordData);
    }
}

// Waits (at most two seconds) until n bytes wait on fd.
bool BytesWaiting(int fd, int n) {
    for (int i = 0; i < 200; i++) {
        int waiting = 0;
        // FIONREAD only counts what the kernel holds for fd and takes nothing away, so the bytes
        // are still there for the check that follows.
        if (ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(SslOpsTest, InputIsAtHandWhenDecryptedOrAWholeRecordWaits) {
    Pki good = TestLeaf("www.site.test", "DNS:www.site.test", &ca);
    std::string big(12000, 'x'); // one record
    // Copied before Peer sets fds[1] to -1, so that the test can later put raw bytes on the
    // server's end, past its SSL layer.
    int serverFd = fds[1];
    Peer([&](int fd) { Server(fd, good, nullptr, big.c_str()); });
    ConnEnd r(fds[0], "www.site.test", 0);
    ASSERT_EQ(SslStart(r.conn), 1);
    std::string got(big.size(), 0);
    ASSERT_EQ(SslRead(r.conn, got.data(), 100), 100);
    EXPECT_EQ(SslInputAtHand(r.conn), 1) << "the rest of the record is decrypted";
    ASSERT_EQ(ReadExact(r.conn, got.data() + 100, int(big.size()) - 100), int(big.size()) - 100);
    EXPECT_EQ(SslInputAtHand(r.conn), 0) << "nothing left";

    // A record header that announces 100 bytes, and half of them: a read would wait.
    const unsigned char head[] = {23, 3, 3, 0, 100};
    std::string half(50, 'y');
    ASSERT_EQ(write(serverFd, head, sizeof head), ssize_t(sizeof head));
    ASSERT_EQ(write(serverFd, half.data(), half.size()), ssize_t(half.size()));
    ASSERT_TRUE(BytesWaiting(fds[0], 55));
    EXPECT_EQ(SslInputAtHand(r.conn), 0) << "part of a record";
    ASSERT_EQ(write(serverFd, half.data(), half.size()), ssize_t(half.size()));
    ASSERT_TRUE(BytesWaiting(fds[0], 105));
    EXPECT_EQ(SslInputAtHand(r.conn), 1) << "the whole record";
    // Without it Server could stay in its read loop, and the join in TearDown would wait for it.
    shutdown(fds[0], SHUT_RDWR); // the server's reading ends
    (void)SslClose(r.conn);      // closing
}

} // namespace
} // namespace sievo
