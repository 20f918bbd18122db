/*
 * Runs TLS handshakes between contexts built by the SSL layer and peers set up directly with
 * OpenSSL, then checks the certificate, ALPN choice, version and cipher that result. For the
 * browser side, one server context is built from a ProxCert, and SslServerPrepare then ties a
 * single link to a host before that link shakes hands. With a CA in the ProxCert the host gets a
 * leaf signed by it, with an ordinary certificate that certificate itself is shown. The last test
 * swaps roles and lets the SSL layer's client context meet a handmade server.
 */
#include "ssl_test_pki.h"
#include "transport/ssl_context.h"
#include "transport/ssl_verify.h"

#include <gtest/gtest.h>

#include <cstring>

namespace sievo {
namespace {

using namespace testpki;

// A browser: trusts only the test CA, checks the host name, offers the given ALPN list.
SslCtxPtr BrowserCtx(X509* trusted, int maxVersion = 0) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), trusted);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // Zero keeps the library's default version range.
    if (maxVersion) {
        SSL_CTX_set_min_proto_version(ctx.get(), 0);
        SSL_CTX_set_max_proto_version(ctx.get(), maxVersion);
        // OpenSSL 3 refuses TLS 1.1 at its higher security levels. Level 0 makes sure a refusal
        // comes from the server under test and not from this browser.
        SSL_CTX_set_security_level(ctx.get(), 0);
        SSL_CTX_set_cipher_list(ctx.get(), "ALL:@SECLEVEL=0");
    }
    return ctx;
}

std::string Alpn(SSL* ssl) {
    const unsigned char* p = nullptr;
    unsigned len = 0;
    SSL_get0_alpn_selected(ssl, &p, &len);
    // OpenSSL leaves p null when no protocol was agreed, and a string must not be built from a
    // null pointer, so that case yields "".
    return std::string(reinterpret_cast<const char*>(p ? p : reinterpret_cast<const unsigned char*>("")),
                       len);
}

// pc holds duplicates because it and ca each free their own certificate and key. isCa is set by
// hand here, since no file is loaded that could decide it.
struct BrowserSide : ::testing::Test {
    Pki ca = TestCa("Sievomat Test CA");
    ProxCert pc;
    void SetUp() override {
        pc.cert.reset(X509_dup(ca.cert.get()));
        pc.key.reset(EVP_PKEY_dup(ca.key.get()));
        pc.isCa = true;
    }
};

TEST_F(BrowserSide, EachHostGetsALeafTheBrowserTrusts) {
    SslCtxPtr server = SslServerCtxNew(pc);
    ASSERT_TRUE(server);
    SslCtxPtr browser = BrowserCtx(ca.cert.get());
    for (const char* host : {"shop.example.com", "127.0.0.1"}) {
        MemLink link(browser.get(), server.get());
        if (std::strchr(host, 'x'))
            SSL_set1_host(link.client.get(), host);
        else
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(link.client.get()), host);
        ASSERT_EQ(SslServerPrepare(link.server.get(), pc, host), 1);
        ASSERT_EQ(link.Handshake(), 1) << host;
        EXPECT_EQ(SSL_get_verify_result(link.client.get()), X509_V_OK) << host;
    }
    // The leaf is made for shop.example.com while the browser insists on other.example.com, so the
    // browser breaks off although it trusts the issuer.
    MemLink wrong(browser.get(), server.get());
    SSL_set1_host(wrong.client.get(), "other.example.com");
    ASSERT_EQ(SslServerPrepare(wrong.server.get(), pc, "shop.example.com"), 1);
    EXPECT_EQ(wrong.Handshake(), 0);

    MemLink invalid(browser.get(), server.get());
    EXPECT_EQ(SslServerPrepare(invalid.server.get(), pc, "bad host"), 0);
}

TEST_F(BrowserSide, OnlyHttp11IsOfferedInAlpn) {
    SslCtxPtr server = SslServerCtxNew(pc);
    SslCtxPtr browser = BrowserCtx(ca.cert.get());
    struct Case {
        std::string offer; // wire format
        std::string chosen;
    } cases[] = {
        {std::string("\x02h2\x08http/1.1", 12), "http/1.1"},
        {std::string("\x02h2", 3), ""},
        {"", ""},
    };
    // Each entry is a length byte and a name: 1+2 bytes for h2 and 1+8 for http/1.1 make the 12 of
    // the first case. An offer without http/1.1 still gets a handshake, just with no protocol
    // chosen.
    for (const Case& c : cases) {
        MemLink link(browser.get(), server.get());
        if (!c.offer.empty())
            SSL_set_alpn_protos(link.client.get(), reinterpret_cast<const unsigned char*>(c.offer.data()),
                                static_cast<unsigned>(c.offer.size()));
        (void)SslServerPrepare(link.server.get(), pc, "a.test"); // checked
        ASSERT_EQ(link.Handshake(), 1);
        EXPECT_EQ(Alpn(link.client.get()), c.chosen);
    }
}

TEST_F(BrowserSide, TlsBelow12IsRefusedAndTls12UsesEcdhe) {
    SslCtxPtr server = SslServerCtxNew(pc);
    SslCtxPtr old = BrowserCtx(ca.cert.get(), TLS1_1_VERSION);
    MemLink oldLink(old.get(), server.get());
    (void)SslServerPrepare(oldLink.server.get(), pc, "a.test"); // checked
    EXPECT_EQ(oldLink.Handshake(), 0);

    SslCtxPtr tls12 = BrowserCtx(ca.cert.get(), TLS1_2_VERSION);
    MemLink link(tls12.get(), server.get());
    (void)SslServerPrepare(link.server.get(), pc, "a.test"); // checked
    ASSERT_EQ(link.Handshake(), 1);
    EXPECT_STREQ(SSL_get_version(link.client.get()), "TLSv1.2");
    // This browser offers suites without ECDHE too, so the prefix shows what the server settles
    // on. TLS 1.3 cipher names don't tell the key exchange, hence the cap at 1.2.
    EXPECT_EQ(std::strncmp(SSL_get_cipher_name(link.client.get()), "ECDHE-", 6), 0)
        << SSL_get_cipher_name(link.client.get());
}

TEST_F(BrowserSide, OrdinaryCertificateIsShownToEverySite) {
    Pki fixed = TestLeaf("proxy.local", "DNS:proxy.local", &ca);
    ProxCert plain;
    plain.cert.reset(X509_dup(fixed.cert.get()));
    plain.key.reset(EVP_PKEY_dup(fixed.key.get()));
    SslCtxPtr server = SslServerCtxNew(plain);
    ASSERT_TRUE(server);
    SslCtxPtr browser = BrowserCtx(ca.cert.get());
    MemLink link(browser.get(), server.get());
    EXPECT_EQ(SslServerPrepare(link.server.get(), plain, "www.example.com"), 1);
    ASSERT_EQ(link.Handshake(), 1);
    X509Ptr shown(SSL_get1_peer_certificate(link.client.get()));
    EXPECT_EQ(X509_cmp(shown.get(), fixed.cert.get()), 0);

    plain.key.reset(EVP_PKEY_dup(ca.key.get())); // does not belong to the certificate
    EXPECT_FALSE(SslServerCtxNew(plain));
}

TEST(ServerSide, ClientContextOffersHttp11AndRefusesOldServers) {
    Pki ca = TestCa("Root");
    Pki leaf = TestLeaf("srv.test", "DNS:srv.test", &ca);
    // A certs.pem that can't be read still gives a usable context, only one without those trusted
    // roots.
    SslCtxPtr client = SslClientCtxNew("/nonexistent/certs.pem");
    ASSERT_TRUE(client);
    for (int maxVersion : {TLS1_1_VERSION, 0}) {
        SslCtxPtr server(SSL_CTX_new(TLS_server_method()));
        SSL_CTX_use_certificate(server.get(), leaf.cert.get());
        SSL_CTX_use_PrivateKey(server.get(), leaf.key.get());
        if (maxVersion) {
            SSL_CTX_set_min_proto_version(server.get(), 0);
            SSL_CTX_set_max_proto_version(server.get(), maxVersion);
            SSL_CTX_set_security_level(server.get(), 0);
        }
        std::string seen;
        SSL_CTX_set_alpn_select_cb(
            server.get(),
            [](SSL*, const unsigned char** out, unsigned char* outLen, const unsigned char* in,
               unsigned inLen, void* arg) {
                // Keeps the client's raw offer for the check below, then accepts its first entry:
                // in[0] is the length, and the name starts at in + 1.
                static_cast<std::string*>(arg)->assign(reinterpret_cast<const char*>(in), inLen);
                *out = in + 1;
                *outLen = in[0];
                return SSL_TLSEXT_ERR_OK;
            },
            &seen);
        MemLink link(client.get(), server.get());
        SslVerifyRecord rec;
        // The record must hang on the SSL before the handshake. The modern server's handshake
        // succeeds although its root is unknown to the client, so a certificate problem alone
        // doesn't end it.
        SSL_set_ex_data(link.client.get(), SslVerifyIndex(), &rec);
        EXPECT_EQ(link.Handshake(), maxVersion ? 0 : 1);
        if (!maxVersion) {
            EXPECT_EQ(seen, std::string("\x08http/1.1", 9));
        }
    }
}

} // namespace
} // namespace sievo
