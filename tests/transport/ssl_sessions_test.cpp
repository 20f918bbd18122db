/*
 * Checks when TLS sessions are kept and resumed, on both sides of the proxy. The first tests drive
 * the session cache directly with hand-made sessions that are told apart by a one-byte id. The
 * later ones run real handshakes over socket pairs: a peer thread plays the server or the browser
 * while the test thread runs the connection under test, and both ends tell whether they resumed.
 * The server context, the browser's session and the cache carry over from one connection to the
 * next, while the socket pair is replaced each time.
 */
#include "ssl_conn_test.h"
#include "transport/ssl_ops.h"
#include "transport/ssl_sessions.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace sievo {
namespace {

using namespace testpki;

struct SslSessionsTest : SslConnTest {
    // A fresh socket pair for the next connection of a test.
    void NewPair() {
        // A test marks its pair as used by setting fds[0] to -1. A pair that is still unused is
        // left as it is, so the first call may find one already there.
        if (fds[0] < 0) {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        }
    }
};

// A server that keeps one context across its connections, so that a second connection can
// resume from the first one's ticket or session id.
struct ResumingServer {
    // Shared by every Serve call, because what the server needs to recognise a ticket or session
    // id lives in the context; a new context per connection would make each handshake a full one.
    SslCtxPtr ctx{SSL_CTX_new(TLS_server_method())};
    ResumingServer(const Pki& cert, int maxVersion) {
        SSL_CTX_use_certificate(ctx.get(), cert.cert.get());
        SSL_CTX_use_PrivateKey(ctx.get(), cert.key.get());
        SSL_CTX_set_max_proto_version(ctx.get(), maxVersion);
        static const unsigned char id[] = "test";
        // OpenSSL resumes a session only under the id context it was made in. The -1 leaves out
        // the string's closing zero byte.
        SSL_CTX_set_session_id_context(ctx.get(), id, sizeof id - 1);
    }
    // Serves one connection: one byte, then reads until the client closes. Whether it resumed.
    bool Serve(int fd) {
        SslPtr ssl(SSL_new(ctx.get()));
        SSL_set_fd(ssl.get(), fd);
        // A failed handshake gives the same false as a full one, so callers also check their own
        // end of the connection.
        if (SSL_accept(ssl.get()) != 1) return false;
        bool reused = SSL_session_reused(ssl.get()) == 1;
        // In TLS 1.3 the tickets go out at the end of SSL_accept, ahead of this byte. A client
        // that has read the byte has therefore taken in the tickets too.
        SSL_write(ssl.get(), "x", 1);
        char buf[16];
        // Keeps the connection open until the client closes or an error ends the read, so the
        // server does not hang up while the client is still at work.
        while (SSL_read(ssl.get(), buf, sizeof buf) > 0) {
        }
        return reused;
    }
};

// A resumable session of the given protocol, made at `made` (seconds since the epoch) and
// valid for a minute; its id tells it apart.
SslSessionPtr FakeSession(int version, unsigned char id, long made = std::time(nullptr)) {
    // Carries no keys, so it serves for storing and taking but not for a real handshake.
    SslSessionPtr s(SSL_SESSION_new());
    SSL_SESSION_set_protocol_version(s.get(), version);
    SSL_SESSION_set1_id(s.get(), &id, 1);
    SSL_SESSION_set_time(s.get(), made);
    SSL_SESSION_set_timeout(s.get(), 60);
    return s;
}

unsigned char IdOf(const SslSessionPtr& s) {
    // 0 stands for "no session" and for an id that is not one byte long, which is why the tests
    // number their sessions from 1.
    unsigned int len = 0;
    const unsigned char* id = s ? SSL_SESSION_get_id(s.get(), &len) : nullptr;
    return len == 1 ? id[0] : 0;
}

// TLS 1.3 sessions leave the cache when taken, while a TLS 1.2 session stays for the next taker.
// In the third case six sessions are put and 6, 5, 4, 3 come back, so ids 1 and 2 were pushed out
// by the limit per host.
TEST(SslSessionCache, TakesNewestFirstAndUsesTls13TicketsOnce) {
    struct Case {
        const char* name;
        int version;
        int put;                          // sessions put, ids 1..put
        // The expired case uses 61 seconds against the 60-second timeout that FakeSession sets,
        // one second too old.
        long age;                         // seconds since they were made
        std::vector<unsigned char> taken; // ids taken one after the other; 0 = none
    } cases[] = {
        {"TLS 1.3: each once, newest first", TLS1_3_VERSION, 2, 0, {2, 1, 0}},
        {"TLS 1.2: the newest again and again", TLS1_2_VERSION, 2, 0, {2, 2, 2}},
        {"a few per host: the oldest go", TLS1_3_VERSION, int(kSslSessionsPerHost) + 2, 0, {6, 5, 4, 3, 0}},
        {"expired", TLS1_2_VERSION, 1, 61, {0}},
    };
    for (const Case& c : cases) {
        SslSessionCache cache;
        // Ids rise in the order of the puts, so the highest id is the newest. The null store goes
        // with a cache that was not told of any authorities.
        for (int i = 1; i <= c.put; i++)
            SslSessionPut(cache, "www.site.test:443",
                          FakeSession(c.version, (unsigned char)i, std::time(nullptr) - c.age), nullptr);
        for (unsigned char want : c.taken)
            EXPECT_EQ(IdOf(SslSessionTake(cache, "www.site.test:443")), want) << c.name;
        // The same host on another port is another key and must find nothing.
        EXPECT_EQ(SslSessionTake(cache, "www.site.test:8443"), nullptr) << c.name;
    }
}

TEST(SslSessionCache, KeepsABoundedNumberOfServers) {
    SslSessionCache cache;
    // Ten servers more than fit are put. The size must stop exactly at the limit, and the last
    // name, numbered limit + 9, must be among those left.
    for (size_t i = 0; i < kSslSessionHostsMax + 10; i++)
        SslSessionPut(cache, "h" + std::to_string(i) + ".test:443", FakeSession(TLS1_2_VERSION, 1), nullptr);
    EXPECT_EQ(cache.hosts.size(), kSslSessionHostsMax);
    EXPECT_NE(SslSessionTake(cache, "h" + std::to_string(kSslSessionHostsMax + 9) + ".test:443"), nullptr)
        << "the newest stays";
}

TEST(SslSessionCache, NewAuthoritiesDropTheKeptSessions) {
    SslSessionCache cache;
    // Both stores are empty and differ only as objects. They exist side by side, so their
    // addresses cannot be the same.
    X509_STORE* before = X509_STORE_new();
    X509_STORE* after = X509_STORE_new();
    SslSessionsTrust(cache, before);
    // A TLS 1.2 session, because taking it below leaves it in the cache. The null after the change
    // of authorities then shows that it was dropped, not used up.
    SslSessionPut(cache, "www.site.test:443", FakeSession(TLS1_2_VERSION, 1), before);
    SslSessionsTrust(cache, before);
    EXPECT_EQ(IdOf(SslSessionTake(cache, "www.site.test:443")), 1) << "the same authorities";
    SslSessionsTrust(cache, after);
    EXPECT_EQ(SslSessionTake(cache, "www.site.test:443"), nullptr);
    // A ticket that arrives late for a connection checked against the old ones is not kept.
    SslSessionPut(cache, "www.site.test:443", FakeSession(TLS1_3_VERSION, 2), before);
    EXPECT_EQ(SslSessionTake(cache, "www.site.test:443"), nullptr);
    X509_STORE_free(before);
    X509_STORE_free(after);
}

// The last two cases differ in the answer. Allowed once, each of three connections makes a full
// handshake and prompts. Allowed for the session, the first prompts and its session is not used
// again, the second makes a full handshake without a prompt, and the third resumes from the
// second.
TEST_F(SslSessionsTest, ServerConnectionsResumeOnlyAfterTrustedHandshakes) {
    Pki good = TestLeaf("www.site.test", "DNS:www.site.test", &ca);
    Pki self = TestLeaf("www.site.test", "DNS:www.site.test", nullptr);
    struct Case {
        const char* name;
        const Pki* cert;
        int maxVersion;
        int answer;               // prompt button; -1 cautious
        std::vector<bool> reused; // per connection, in order
        size_t prompts;
    } cases[] = {
        {"TLS 1.3, trusted", &good, TLS1_3_VERSION, -1, {false, true, true}, 0},
        {"TLS 1.2, trusted", &good, TLS1_2_VERSION, -1, {false, true, true}, 0},
        // A resumed session skips the checks, so a site allowed once must ask again.
        {"self-signed, allowed once", &self, TLS1_3_VERSION, 0, {false, false, false}, 3},
        // Allowed for the session, checks are off anyway: after that it resumes.
        {"self-signed, allowed for the session", &self, TLS1_3_VERSION, 2, {false, false, true}, 1},
    };
    for (Case& c : cases) {
        SSLeayShutdown();
        ASSERT_EQ(SslInit(), 1); // no sessions and no allowed sites from the case before
        // The boxes are counted per case, over all its connections.
        ui.boxes.clear();
        ui.answer = c.answer;
        // One server for all connections of the case; were it made inside the loop below, nothing
        // could resume.
        ResumingServer server(*c.cert, c.maxVersion);
        for (size_t i = 0; i < c.reused.size(); i++) {
            NewPair();
            bool serverReused = false;
            // The thread writes serverReused through a reference, so the variable must live until
            // the join.
            Peer([&](int fd) { serverReused = server.Serve(fd); });
            ConnEnd r(fds[0], "www.site.test", 0);
            // The port is part of the key that sessions are kept under, next to the host name.
            r.req.port = 443;
            EXPECT_GT(SslStart(r.conn), 0) << c.name << " #" << i;
            char byte = 0;
            EXPECT_EQ(SslRead(r.conn, &byte, 1), 1) << c.name << " #" << i; // tickets come first
            ASSERT_NE(r.conn.ssl, nullptr);
            EXPECT_EQ(SSL_session_reused(r.conn.ssl->ssl.get()) == 1, c.reused[i]) << c.name << " #" << i;
            (void)SslClose(r.conn); // closing
            // SslClose has ended the server's read loop, so the thread can finish. The join must
            // come before serverReused is read.
            peer.join();
            EXPECT_EQ(serverReused, c.reused[i]) << c.name << " #" << i;
            fds[0] = -1;
        }
        EXPECT_EQ(ui.boxes.size(), c.prompts) << c.name;
    }
}

// One server and one certificate valid for both names, so that a full handshake can only come from
// the client's choice of session. The fourth step resumes from the first, past the two connections
// to other servers in between.
TEST_F(SslSessionsTest, SessionsAreKeptPerServer) {
    Pki good = TestLeaf("www.site.test", "DNS:www.site.test,DNS:other.site.test", &ca);
    ResumingServer server(good, TLS1_3_VERSION);
    struct Step {
        const char* host;
        int port;
        bool reused;
        bool newCertsPem = false; // certs.pem is written again before the connection
    } steps[] = {
        {"www.site.test", 443, false},
        {"other.site.test", 443, false}, // another name
        {"www.site.test", 8443, false},  // another port
        {"www.site.test", 443, true},
        {"www.site.test", 443, false, true}, // the authorities changed: checked again
        {"www.site.test", 443, true},
    };
    for (Step& s : steps) {
        if (s.newCertsPem) {
            // Replaces the file with the test CA and then appends a second one. The leaf's issuer
            // stays trusted, so the handshake still succeeds, but as a full one; the step after it
            // resumes again.
            ASSERT_TRUE(WritePem(dir + "certs.pem", ca.cert.get(), nullptr));
            Pki other = TestCa("Another CA");
            std::FILE* f = std::fopen((dir + "certs.pem").c_str(), "a");
            ASSERT_NE(f, nullptr);
            PEM_write_X509(f, other.cert.get());
            std::fclose(f);
        }
        NewPair();
        Peer([&](int fd) { server.Serve(fd); });
        ConnEnd r(fds[0], s.host, 0);
        r.req.port = uint16_t(s.port);
        EXPECT_GT(SslStart(r.conn), 0) << s.host << ":" << s.port;
        char byte = 0;
        EXPECT_EQ(SslRead(r.conn, &byte, 1), 1);
        ASSERT_NE(r.conn.ssl, nullptr);
        EXPECT_EQ(SSL_session_reused(r.conn.ssl->ssl.get()) == 1, s.reused) << s.host << ":" << s.port;
        (void)SslClose(r.conn); // closing
        peer.join();
        fds[0] = -1;
    }
}

// The roles are turned round: the peer thread is the client, and the connection under test answers
// as the server for shop.test. The browser checks the certificate it is shown against the test CA.
TEST_F(SslSessionsTest, BrowsersResumeOnTheBrowserSide) {
    for (int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
        SslCtxPtr browser(SSL_CTX_new(TLS_client_method()));
        X509_STORE_add_cert(SSL_CTX_get_cert_store(browser.get()), ca.cert.get());
        SSL_CTX_set_verify(browser.get(), SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_max_proto_version(browser.get(), version);
        // Null in the first round, which makes a full handshake; the second round offers the
        // session saved here.
        SSL_SESSION* kept = nullptr;
        for (int round = 0; round < 2; round++) {
            NewPair();
            bool browserReused = false;
            Peer([&](int fd) {
                SslPtr ssl(SSL_new(browser.get()));
                SSL_set_fd(ssl.get(), fd);
                SSL_set1_host(ssl.get(), "shop.test");
                SSL_set_tlsext_host_name(ssl.get(), "shop.test");
                if (kept) SSL_set_session(ssl.get(), kept);
                if (SSL_connect(ssl.get()) != 1) return;
                browserReused = SSL_session_reused(ssl.get()) == 1;
                char byte;
                SSL_read(ssl.get(), &byte, 1); // the tickets come before it
                // Taken after the read, since a TLS 1.3 session can be resumed only once its
                // ticket has arrived. get1 adds a reference, so the session outlives this
                // connection.
                if (!kept) kept = SSL_get1_session(ssl.get());
                // OpenSSL marks a session as not resumable when its connection is freed without a
                // close having been sent, and the second round would then fail to resume.
                SSL_shutdown(ssl.get());
            });
            ConnEnd b(fds[0], "shop.test",
                      ConnFlags::SslServer | ConnFlags::SslTunnel | ConnFlags::BrowserSide);
            ASSERT_GT(SslStart(b.conn), 0) << version;
            EXPECT_EQ(SslWrite(b.conn, "x", 1), 1);
            EXPECT_EQ(SSL_session_reused(b.conn.ssl->ssl.get()) == 1, round == 1) << version;
            // The browser ends by itself after one byte, so here the join can come before the
            // close.
            peer.join();
            (void)SslClose(b.conn); // closing
            EXPECT_EQ(browserReused, round == 1) << version;
            fds[0] = -1;
        }
        // Gives back the reference from SSL_get1_session; null is fine if no round got that far.
        SSL_SESSION_free(kept);
    }
}

} // namespace
} // namespace sievo
