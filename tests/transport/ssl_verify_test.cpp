/*
 * Checks how certificate problems are found, worded and remembered. The first tests call the parts
 * one by one: the host name check, the time format, the prompt's texts and the list of allowed
 * sites. The fixture after them runs whole handshakes in memory, where the verify callback writes
 * into an SslVerifyRecord attached to the connection. Both ways the result is a count of problems
 * and their text, and a record marked as allowed stays without problems.
 */
#include "ssl_test_pki.h"
#include "support/temp_dir.h"
#include "transport/ssl_context.h"
#include "transport/ssl_verify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace sievo {
namespace {

using namespace testpki;
namespace fs = std::filesystem;

// A wildcard stands for exactly one label: *.example.com takes a.example.com, but neither
// a.b.example.com nor example.com itself. An IPv6 host is compared without its brackets, so [::1]
// fits the address ::1.
TEST(CheckCertHost, NamesInSubjectAltNameWinOverCommonName) {
    struct Case {
        const char* cn;
        // An empty string makes a certificate without the extension, and with it the fallback to
        // the common name.
        const char* san;
        const char* host;
        bool match;
    } cases[] = {
        {"www.example.com", "DNS:www.example.com", "www.example.com", true},
        {"www.example.com", "DNS:www.example.com", "WWW.Example.Com", true},
        {"www.example.com", "DNS:www.example.com", "example.com", false},
        {"x", "DNS:*.example.com", "a.example.com", true},
        {"x", "DNS:*.example.com", "a.b.example.com", false},
        {"x", "DNS:*.example.com", "example.com", false},
        {"x", "DNS:*.com", "example.com", false},
        {"x", "DNS:a.test,DNS:b.test", "b.test", true},
        // With names in subjectAltName the common name does not count (the old CN-only test
        // would take these).
        {"cn.example.com", "DNS:other.example.com", "cn.example.com", false},
        {"127.0.0.1", "DNS:localhost", "127.0.0.1", false},
        {"x", "IP:127.0.0.1", "127.0.0.1", true},
        {"x", "IP:127.0.0.1", "127.0.0.2", false},
        {"x", "IP:::1", "[::1]", true},
        // No subjectAltName at all: the common name.
        {"www.example.com", "", "www.example.com", true},
        {"*.example.com", "", "a.example.com", true},
        {"www.example.com", "", "example.com", false},
        {"127.0.0.1", "", "127.0.0.1", true},
        {"", "", "example.com", false},
    };
    for (const Case& c : cases) {
        // Self-signed is enough: this check looks at names, and the issuer must not add to the
        // count.
        Pki cert = TestLeaf(c.cn, c.san, nullptr);
        SslVerifyRecord rec;
        CheckCertHost(rec, cert.cert.get(), c.host);
        EXPECT_EQ(rec.problems, c.match ? 0 : 1) << c.cn << " / " << c.san << " / " << c.host;
        EXPECT_EQ(rec.problemText, c.match ? "" : "Certificate's host name (CN) doesn't match the site's\r\n")
            << c.host;
    }
    // The same kind of mismatch on a site already allowed notes nothing.
    Pki wrong = TestLeaf("a.test", "DNS:a.test", nullptr);
    SslVerifyRecord allowed;
    allowed.allowed = true;
    CheckCertHost(allowed, wrong.cert.get(), "b.test");
    EXPECT_EQ(allowed.problems, 0);
}

// Stores the text without checking it, so that malformed times can be built as well. The caller
// frees the result.
ASN1_TIME* RawTime(int type, const char* text) {
    ASN1_TIME* t = ASN1_STRING_type_new(type);
    ASN1_STRING_set(t, text, -1);
    return t;
}

// A two-digit year up to 49 belongs to the 2000s and from 50 on to the 1900s. Seconds may be
// missing and are not shown, while minutes are required. GMT is added only when the value ends in
// Z. Month 13, day 0 and a letter among the digits all give the text for bad values.
TEST(CertTimeText, BothTimeFormsAndBadValues) {
    struct Case {
        int type;
        const char* raw;
        const char* text;
    } cases[] = {
        {V_ASN1_UTCTIME, "240131120559Z", "2024-01-31 12:05 GMT"},
        {V_ASN1_UTCTIME, "490101000000Z", "2049-01-01 00:00 GMT"},
        {V_ASN1_UTCTIME, "500101000000Z", "1950-01-01 00:00 GMT"},
        {V_ASN1_UTCTIME, "2401311205", "2024-01-31 12:05"},
        {V_ASN1_GENERALIZEDTIME, "20511231235959Z", "2051-12-31 23:59 GMT"},
        {V_ASN1_UTCTIME, "241301000000Z", "(Bad time value)"},
        {V_ASN1_UTCTIME, "240100000000Z", "(Bad time value)"},
        {V_ASN1_UTCTIME, "24013112Z", "(Bad time value)"},
        {V_ASN1_GENERALIZEDTIME, "2024013112Z", "(Bad time value)"},
        {V_ASN1_UTCTIME, "24o131120000Z", "(Bad time value)"},
    };
    for (const Case& c : cases) {
        ASN1_TIME* t = RawTime(c.type, c.raw);
        EXPECT_EQ(CertTimeText(t), c.text) << c.raw;
        ASN1_STRING_free(t);
    }
    // A missing time gives the same text as a bad one.
    EXPECT_EQ(CertTimeText(nullptr), "(Bad time value)");
}

TEST(CertPromptTexts, MessageAndCertificateText) {
    Pki cert = TestLeaf("bad.example", "DNS:bad.example", nullptr);
    // Fixed dates, because those from MakeCert move with the clock. Changing them after signing
    // breaks the signature, which does not matter to a test of texts. The end date uses the
    // four-digit form, since 54 in the short form would mean 1954.
    ASN1_TIME* begin = RawTime(V_ASN1_UTCTIME, "240131120000Z");
    ASN1_TIME* end = RawTime(V_ASN1_GENERALIZEDTIME, "20540131120000Z");
    X509_set1_notBefore(cert.cert.get(), begin);
    X509_set1_notAfter(cert.cert.get(), end);
    // The set1 calls made copies, so the originals are freed here.
    ASN1_STRING_free(begin);
    ASN1_STRING_free(end);
    SslVerifyRecord rec;
    // Filled in by hand, as the callback would during a handshake; the problem text must turn up
    // unchanged under the errors heading.
    rec.problems = 1;
    rec.problemText = "SSL Verify: [0:18] self-signed certificate\r\n";
    CertPromptText p = CertPromptTexts("bad.example", rec, cert.cert.get());
    EXPECT_EQ(p.message, "Looks like SSL certificate for the site:\nbad.example\r\nHas some problems...");
    EXPECT_EQ(p.certText, "---- Certificate Errors ----\r\n"
                          "SSL Verify: [0:18] self-signed certificate\r\n"
                          "\r\n---- Certificate Info ----"
                          "\r\nC=DE\r\nO=Test\r\nCN=bad.example"
                          "\r\n\r\nBegins:\t2024-01-31 12:00 GMT"
                          "\r\nExpires:\t2054-01-31 12:00 GMT");
}

TEST(AllowedSites, CaseBlindAndOnce) {
    AllowedSites sites;
    EXPECT_FALSE(AllowedSitesHas(sites, "a.test"));
    AllowedSitesAdd(sites, "a.test");
    AllowedSitesAdd(sites, "b.test");
    // Already present in another spelling, so the list keeps "a.test" and does not move it. The
    // check of the hosts below shows this, and also that new entries go to the front.
    AllowedSitesAdd(sites, "A.TEST");
    EXPECT_TRUE(AllowedSitesHas(sites, "A.Test"));
    // The whole name has to match: neither a shorter name nor one that merely begins with an
    // allowed site counts.
    EXPECT_FALSE(AllowedSitesHas(sites, "a.tes"));
    EXPECT_FALSE(AllowedSitesHas(sites, "a.test.evil"));
    EXPECT_EQ(sites.hosts, (std::vector<std::string>{"b.test", "a.test"}));
}

// A server showing a given certificate chain, a client context made as the proxy makes it,
// and the problems the verify callback notes during the handshake.
struct VerifyHandshake : ::testing::Test {
    test::TempDir tmp;
    // Members are set up in the order of their declaration, so tmp has to stay above this line.
    std::string dir = tmp.path();
    Pki ca = TestCa("Test Root");

    // Callers use just the problems and their text from the result: its ssl pointer belongs to the
    // link, which is gone once this returns.
    SslVerifyRecord Run(const Pki& server, const std::string& certsPem, bool allowed = false) {
        SslCtxPtr client = SslClientCtxNew(certsPem);
        SslCtxPtr serverCtx(SSL_CTX_new(TLS_server_method()));
        SSL_CTX_use_certificate(serverCtx.get(), server.cert.get());
        SSL_CTX_use_PrivateKey(serverCtx.get(), server.key.get());
        MemLink link(client.get(), serverCtx.get());
        SslVerifyRecord rec;
        rec.allowed = allowed;
        rec.ssl = link.client.get();
        // This is how the callback finds the record, so it has to be attached before the handshake
        // starts.
        SSL_set_ex_data(link.client.get(), SslVerifyIndex(), &rec);
        // Expected to succeed even with a bad certificate, because the callback notes the problem
        // and lets the handshake go on.
        EXPECT_EQ(link.Handshake(), 1);
        return rec;
    }
};

TEST_F(VerifyHandshake, ProblemsAreNotedAndTheHandshakeCompletes) {
    std::string certsPem = dir + "/certs.pem";
    WritePem(certsPem, ca.cert.get(), nullptr);
    struct Case {
        const char* name;
        Pki server;
        // The brackets hold the depth in the chain and OpenSSL's error number: [0:10] is the
        // server's own certificate, at depth 0, with error 10, expired.
        std::string expect;
    } cases[] = {
        {"trusted", TestLeaf("good.test", "DNS:good.test", &ca), ""},
        {"expired", TestLeaf("old.test", "DNS:old.test", &ca, -3 * 86400, -86400),
         "SSL Verify: [0:10] certificate has expired\r\n"},
        {"self-signed", TestLeaf("self.test", "DNS:self.test", nullptr),
         "SSL Verify: [0:18] self-signed certificate\r\n"},
    };
    for (Case& c : cases) {
        SslVerifyRecord rec = Run(c.server, certsPem);
        EXPECT_EQ(rec.problemText, c.expect) << c.name;
        EXPECT_EQ(rec.problems, c.expect.empty() ? 0 : 1) << c.name;
    }
    Pki selfSigned = TestLeaf("self.test", "DNS:self.test", nullptr);
    // With the site allowed, the self-signed certificate that counted as one problem above counts
    // as none.
    EXPECT_EQ(Run(selfSigned, certsPem, true).problems, 0);
}

TEST_F(VerifyHandshake, TrustComesFromCertsPemOrTheSystem) {
    Pki leaf = TestLeaf("good.test", "DNS:good.test", &ca);
    // Without certs.pem the system's authorities are used, which do not know the test CA.
    SslVerifyRecord rec = Run(leaf, dir + "/certs.pem");
    // At least one, not exactly one, since an unknown issuer can raise more than one error for the
    // same certificate.
    EXPECT_GE(rec.problems, 1);
    EXPECT_NE(rec.problemText.find("SSL Verify: [0:20] unable to get local issuer certificate"),
              std::string::npos);

    // A certs.pem that cannot be read trusts nobody.
    std::ofstream(dir + "/certs.pem") << "garbage\n";
    // The temporary stream above closes at the end of its statement, so the text is on disk before
    // it is read here.
    rec = Run(leaf, dir + "/certs.pem");
    EXPECT_GE(rec.problems, 1);
}

} // namespace
} // namespace sievo
