/*
 * Checks how certificates are made, stored and reused for intercepted hosts, using a throwaway CA
 * and a temporary directory per test. The path runs from parsing a host name, through loading the
 * CA file, to issuing a leaf that OpenSSL itself must accept for that host. Leaves are then looked
 * for in memory and on disk, with attention to file permissions, a changed CA and parallel
 * requests. The last tests cover creating the CA and keeping its public certificate file in step
 * with it.
 */
#include "ssl_test_pki.h"
#include "support/temp_dir.h"
#include "transport/ssl_cert_host.h"
#include "transport/ssl_certs.h"
#include "transport/ssl_make_ca.h"

#include <gtest/gtest.h>

#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace sievo {
namespace {

using namespace testpki;
namespace fs = std::filesystem;

using test::TempDir;

// Returns the permission bits. st starts zeroed, so a missing file gives 0 and fails the
// comparison.
unsigned FileMode(const std::string& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

using test::ReadFile;

TEST(CertHostParse, AcceptsNamesAndAddressesOnly) {
    struct Case {
        std::string in;
        int ok;
        std::string name;
        bool ip;
    } cases[] = {
        {"www.Example.COM", 1, "www.example.com", false},
        {"example.com.", 1, "example.com", false},
        {"localhost", 1, "localhost", false},
        {"my_host.lan", 1, "my_host.lan", false},
        {"xn--bcher-kva.example", 1, "xn--bcher-kva.example", false},
        {"127.0.0.1", 1, "127.0.0.1", true},
        {"[::1]", 1, "::1", true},
        {"[2001:DB8::0:1]", 1, "2001:db8::1", true},
        {"", 0, "", false},
        {".", 0, "", false},
        {"a..b", 0, "", false},
        {".a.com", 0, "", false},
        {"-a.com", 0, "", false},
        {"a-.com", 0, "", false},
        {"a b.com", 0, "", false},
        {"a/../b", 0, "", false},
        {"*.example.com", 0, "", false},
        {"a.com:443", 0, "", false},
        {"1.2.3", 0, "", false},
        {"300.1.1.1", 0, "", false},
        {"[::1", 0, "", false},
        {"[nothost]", 0, "", false},
        {std::string("a\0b.com", 7), 0, "", false},
        {std::string(64, 'a') + ".com", 0, "", false},
        {std::string(63, 'a') + ".com", 1, std::string(63, 'a') + ".com", false},
        {std::string(250, 'a') + ".com", 0, "", false},
    };
    for (const Case& c : cases) {
        CertHost h;
        EXPECT_EQ(CertHostParse(c.in, h), c.ok) << c.in;
        // The outputs are compared on success alone; after a refusal their contents are not relied
        // on.
        if (c.ok) {
            EXPECT_EQ(h.name, c.name) << c.in;
            EXPECT_EQ(h.isIp, c.ip) << c.in;
        }
    }
}

// dir is declared first because pem and certs are built from its path, and it is destroyed last.
struct ProxCertFiles : ::testing::Test {
    TempDir dir;
    Pki ca = TestCa("Test CA");
    std::string pem = dir.path() + "/proxcert.pem";
    std::string certs = dir.path() + "/certs";

    // Writes the CA file anew on each call, then loads it, so a test can change the file
    // afterwards and load again.
    std::unique_ptr<ProxCert> LoadCa() {
        WritePem(pem, ca.cert.get(), ca.key.get());
        return ProxCertLoad(pem, certs);
    }
};

TEST_F(ProxCertFiles, LoadTellsCaFromOrdinaryAndRefusesBadFiles) {
    auto pc = LoadCa();
    ASSERT_TRUE(pc);
    EXPECT_TRUE(pc->isCa);

    Pki leaf = TestLeaf("proxy.test", "DNS:proxy.test", nullptr);
    WritePem(pem, leaf.cert.get(), leaf.key.get());
    pc = ProxCertLoad(pem, certs);
    ASSERT_TRUE(pc);
    // An ordinary certificate loads as well, but it cannot sign others, so LeafCertFor gives null.
    EXPECT_FALSE(pc->isCa);
    EXPECT_EQ(LeafCertFor(*pc, "example.com"), nullptr); // the fixed certificate is shown

    WritePem(pem, leaf.cert.get(), ca.key.get()); // key of another certificate
    EXPECT_FALSE(ProxCertLoad(pem, certs));
    WritePem(pem, leaf.cert.get(), nullptr); // no key
    EXPECT_FALSE(ProxCertLoad(pem, certs));
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next load.
    std::ofstream(pem) << "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n";
    EXPECT_FALSE(ProxCertLoad(pem, certs));
    EXPECT_FALSE(ProxCertLoad(dir.path() + "/missing.pem", certs));

    // An encrypted key cannot be used without a pass phrase, and nobody is asked for one.
    BioPtr bio(BIO_new_file(pem.c_str(), "w"));
    PEM_write_bio_X509(bio.get(), ca.cert.get());
    PEM_write_bio_PrivateKey(bio.get(), ca.key.get(), EVP_aes_128_cbc(),
                             reinterpret_cast<const unsigned char*>("secret"), 6, nullptr, nullptr);
    // Releasing the BIO flushes and closes the file; loading before that could see half of it.
    bio.reset();
    EXPECT_FALSE(ProxCertLoad(pem, certs));
}

// Verifies leaf as a TLS server certificate for host with only the test CA trusted.
int VerifyLeaf(X509* caCert, X509* leaf, const std::string& host) {
    std::unique_ptr<X509_STORE, SslFree<X509_STORE_free>> store(X509_STORE_new());
    X509_STORE_add_cert(store.get(), caCert);
    std::unique_ptr<X509_STORE_CTX, SslFree<X509_STORE_CTX_free>> ctx(X509_STORE_CTX_new());
    // No intermediate certificates are passed, so the leaf has to be signed directly by the
    // trusted CA. The result is 0 when it verifies and OpenSSL's error code otherwise.
    X509_STORE_CTX_init(ctx.get(), store.get(), leaf, nullptr);
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    if (host.find_first_not_of("0123456789.") == std::string::npos)
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    else
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    int r = X509_verify_cert(ctx.get());
    return r == 1 ? 0 : X509_STORE_CTX_get_error(ctx.get());
}

TEST_F(ProxCertFiles, IssuedLeafIsWhatBrowsersAccept) {
    auto pc = LoadCa();
    ASSERT_TRUE(pc);
    for (std::string host : {"www.example.com", "127.0.0.1"}) {
        auto leaf = LeafCertFor(*pc, host);
        ASSERT_TRUE(leaf) << host;
        X509* c = leaf->cert.get();
        EXPECT_EQ(VerifyLeaf(ca.cert.get(), c, host), 0) << host;
        // A leaf must be good for its own host and no wider: the same certificate has to fail for
        // another name.
        EXPECT_NE(VerifyLeaf(ca.cert.get(), c, "other.example.com"), 0) << host;

        EXPECT_EQ(X509_get_signature_nid(c), NID_ecdsa_with_SHA256);
        EXPECT_EQ(EVP_PKEY_get_base_id(leaf->key.get()), EVP_PKEY_EC);
        EXPECT_EQ(X509_get_extension_flags(c) & EXFLAG_CA, 0u);
        int days = 0, secs = 0;
        ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(c), X509_get0_notAfter(c));
        // The lifetime in seconds, from start to end, may be at most 397 days.
        EXPECT_LE(days * 86400L + secs, 397L * 86400);
        std::time_t now = std::time(nullptr);
        // The start must lie about a day back, so that a client whose clock is somewhat slow does
        // not find the certificate not yet valid. The 60 seconds are slack for the comparison.
        std::time_t dayAgo = now - 86400 + 60;
        EXPECT_LT(X509_cmp_time(X509_get0_notBefore(c), &dayAgo), 0);
        const ASN1_INTEGER* serial = X509_get0_serialNumber(c);
        // At least 16 bytes of serial number; further down, two hosts of the same CA must get
        // different ones.
        EXPECT_GE(serial->length, 16);
        EXPECT_EQ(serial->type, V_ASN1_INTEGER); // positive
    }
    // A hand-made CA without a key identifier issues leaves too.
    CertSpec bare;
    bare.cn = "Bare CA";
    bare.ca = true;
    bare.keyId = false;
    Pki bareCa = MakeCert(bare);
    WritePem(pem, bareCa.cert.get(), bareCa.key.get());
    auto barePc = ProxCertLoad(pem, "");
    ASSERT_TRUE(barePc);
    auto bareLeaf = LeafCertFor(*barePc, "www.example.com");
    ASSERT_TRUE(bareLeaf);
    EXPECT_EQ(VerifyLeaf(bareCa.cert.get(), bareLeaf->cert.get(), "www.example.com"), 0);

    auto a = LeafCertFor(*pc, "a.example.com");
    auto b = LeafCertFor(*pc, "b.example.com");
    EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(a->cert.get()), X509_get0_serialNumber(b->cert.get())),
              0);
}

TEST_F(ProxCertFiles, LeafIsMadeOnceAndStoredPrivately) {
    auto pc = LoadCa();
    ASSERT_TRUE(pc);
    auto first = LeafCertFor(*pc, "Shop.Example.com");
    ASSERT_TRUE(first);
    // Compares pointers: the second request, in other letter case, must return the very same
    // object. The file name below is in lower case for the same reason.
    EXPECT_EQ(LeafCertFor(*pc, "shop.example.com"), first);
    std::string file = certs + "/shop.example.com.pem";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(FileMode(file), 0600u);
    EXPECT_EQ(FileMode(certs), 0700u);

    // A new run finds the stored certificate instead of making another.
    auto again = ProxCertLoad(pem, certs);
    // This ProxCert was just loaded and has issued nothing, so an identical certificate can have
    // come only from the file.
    auto stored = LeafCertFor(*again, "shop.example.com");
    ASSERT_TRUE(stored);
    EXPECT_EQ(X509_cmp(stored->cert.get(), first->cert.get()), 0);

    // One made by an earlier CA is replaced.
    Pki otherCa = TestCa("Old CA");
    Pki old = TestLeaf("old.example.com", "DNS:old.example.com", &otherCa);
    // Plants a leaf with the right name and a matching key but signed by another CA. Reusing it
    // would show browsers a certificate that their trusted CA does not vouch for.
    WritePem(certs + "/old.example.com.pem", old.cert.get(), old.key.get());
    auto renewed = LeafCertFor(*again, "old.example.com");
    ASSERT_TRUE(renewed);
    EXPECT_NE(X509_cmp(renewed->cert.get(), old.cert.get()), 0);
    // Reads the file back, because the new leaf must replace the old one on disk and not just in
    // memory.
    EXPECT_EQ(VerifyLeaf(ca.cert.get(), ReadCert(certs + "/old.example.com.pem").get(), "old.example.com"),
              0);
    EXPECT_EQ(FileMode(certs + "/old.example.com.pem"), 0600u);
}

TEST_F(ProxCertFiles, NoLeafForInvalidNames) {
    auto pc = LoadCa();
    ASSERT_TRUE(pc);
    for (const char* bad : {"../../etc/passwd", "a b", "*.example.com", "x.com/evil", ""}) {
        EXPECT_EQ(LeafCertFor(*pc, bad), nullptr) << bad;
    }
    // A refused name must leave nothing behind: the directory either does not exist or is empty.
    EXPECT_FALSE(fs::exists(certs) && !fs::is_empty(certs));
}

TEST_F(ProxCertFiles, ParallelTunnelsToNewHostShareOneLeaf) {
    auto pc = LoadCa();
    ASSERT_TRUE(pc);
    // Sized before the threads start, so each thread writes to its own element and the vector does
    // not move. The results are read after the joins.
    std::vector<std::shared_ptr<const LeafCert>> got(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); i++)
        threads.emplace_back([&, i] { got[i] = LeafCertFor(*pc, "new.example.com"); });
    for (auto& t : threads)
        t.join();
    for (auto& g : got)
        EXPECT_EQ(g, got[0]);
}

TEST(MakeCa, WritesCaAndBrowserCertificateAndExplainsImport) {
    TempDir dir;
    char* outText = nullptr;
    size_t outLen = 0;
    std::FILE* out = open_memstream(&outText, &outLen);
    ASSERT_EQ(MakeCa(dir.path(), out, stderr), 1);
    // outText and outLen are settled once the stream is closed, and the buffer then belongs to the
    // caller, who frees it.
    std::fclose(out);
    std::string printed(outText, outLen);
    free(outText);

    std::string pem = dir.path() + "/proxcert.pem", crt = dir.path() + "/proxcert.crt";
    EXPECT_EQ(FileMode(pem), 0600u);
    std::string crtText = ReadFile(crt);
    EXPECT_NE(crtText.find("BEGIN CERTIFICATE"), std::string::npos);
    // The .crt is meant for handing to browsers, so the private key must not be in it; the key
    // stays in the .pem with mode 0600.
    EXPECT_EQ(crtText.find("PRIVATE"), std::string::npos);
    EXPECT_EQ(CaCertFile(dir.path()), crt);

    auto pc = ProxCertLoad(pem, "");
    ASSERT_TRUE(pc);
    EXPECT_TRUE(pc->isCa);
    EXPECT_EQ(X509_cmp(ReadCert(crt).get(), pc->cert.get()), 0);
    auto leaf = LeafCertFor(*pc, "example.org");
    ASSERT_TRUE(leaf);
    EXPECT_EQ(VerifyLeaf(pc->cert.get(), leaf->cert.get(), "example.org"), 0);

    for (const char* want :
         {"Chromium", "Firefox", "certutil -d sql:$HOME/.pki/nssdb -A -t C,,", "libnss3-tools", "UseSSLeay"})
        EXPECT_NE(printed.find(want), std::string::npos) << want;
    EXPECT_NE(printed.find("'" + crt + "'"), std::string::npos);
    EXPECT_EQ(printed.find("PRIVATE"), std::string::npos);

    // A second run keeps the CA that browsers already trust.
    std::string before = ReadFile(pem);
    std::FILE* devnull = std::fopen("/dev/null", "w");
    // 0 instead of 1 says that nothing was made. A new CA here would make the certificates signed
    // so far worthless to browsers that trust the old one.
    EXPECT_EQ(MakeCa(dir.path(), devnull, devnull), 0);
    std::fclose(devnull);
    EXPECT_EQ(ReadFile(pem), before);
}

TEST(MakeCa, CrtFollowsTheCaInProxcert) {
    TempDir dir;
    std::string crt = dir.path() + "/proxcert.crt";
    // With no certificate file in the directory the answer is an empty path.
    EXPECT_EQ(CaCertFile(dir.path()), "");
    Pki ca = TestCa("Own CA");
    ProxCert pc;
    // A copy, because pc and ca each free their own certificate.
    pc.cert.reset(X509_dup(ca.cert.get()));
    pc.isCa = true;
    Pki stale = TestCa("Stale CA");
    // Plants a .crt that belongs to another CA; CaCrtEnsure must notice the difference and
    // overwrite it.
    WritePem(crt, stale.cert.get(), nullptr);
    EXPECT_EQ(CaCrtEnsure(pc, crt), 1);
    EXPECT_EQ(X509_cmp(ReadCert(crt).get(), ca.cert.get()), 0);
    // Readable by others, unlike the key file, since it holds the public certificate.
    EXPECT_EQ(FileMode(crt), 0644u);
    pc.isCa = false;
    // Without a CA there is nothing for browsers to import, and the answer is 0.
    EXPECT_EQ(CaCrtEnsure(pc, crt), 0);
}

} // namespace
} // namespace sievo
