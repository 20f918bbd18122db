// The trust store: the system's authorities with those of certs.pem added, never replaced.

#include "transport/ssl_trust.h"

#include "ssl_test_pki.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <dirent.h>

#include <cstdio>
#include <string>

namespace sievo {
namespace {

// 1 when cert verifies against the store.
int Verifies(X509_STORE* store, X509* cert) {
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, cert, nullptr);
    const int ok = X509_verify_cert(ctx);
    X509_STORE_CTX_free(ctx);
    return ok;
}

// One root of the system's store (package ca-certificates), or null.
X509* SystemRoot() {
    DIR* dir = opendir("/etc/ssl/certs");
    if (!dir) return nullptr;
    X509* found = nullptr;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (found || name.size() < 5 || name.substr(name.size() - 4) != ".pem") continue;
        if (std::FILE* f = std::fopen(("/etc/ssl/certs/" + name).c_str(), "r")) {
            found = PEM_read_X509(f, nullptr, nullptr, nullptr);
            std::fclose(f);
        }
    }
    closedir(dir);
    return found;
}

TEST(SslTrust, CertsPemAddsToTheSystemsAuthorities) {
    test::TempDir tmp;
    testpki::Pki ca = testpki::TestCa("Added CA");
    testpki::Pki leaf = testpki::TestLeaf("a.test", "DNS:a.test", &ca);
    X509* root = SystemRoot();
    if (!root) GTEST_SKIP() << "no system authorities (package ca-certificates)";
    const std::string pem = tmp.path() + "/certs.pem";
    testpki::WritePem(pem, ca.cert.get(), nullptr);

    int added = 0;
    X509_STORE* store = NewTrustStore(pem, &added);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(Verifies(store, leaf.cert.get()), 1);
    EXPECT_EQ(Verifies(store, root), 1);
    X509_STORE_free(store);

    // Without certs.pem the system's authorities remain, the test CA is unknown.
    store = NewTrustStore(tmp.path() + "/none.pem", &added);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(Verifies(store, root), 1);
    EXPECT_NE(Verifies(store, leaf.cert.get()), 1);
    X509_STORE_free(store);
    X509_free(root);
}

} // namespace
} // namespace sievo
