// The reasons a refused certificate is given on the browser's page, from a verification of its
// chain against the trusted authorities.

#include "transport/ssl_refusal.h"

#include "ssl_test_pki.h"

#include <gtest/gtest.h>

#include <memory>

namespace sievo {
namespace {

using namespace testpki;

using StorePtr = std::unique_ptr<X509_STORE, SslFree<X509_STORE_free>>;

// Each leaf has one kind of problem, except the expired self-signed one, which has two and shows
// that reasons are collected and not cut off at the first.
TEST(CertRefusalReasons, NamesEveryProblemWithOpenSslsOwnText) {
    Pki ca = TestCa("Trusted CA");
    Pki stranger = TestCa("Stranger CA");
    Pki good = TestLeaf("www.site.test", "DNS:www.site.test", &ca);
    Pki expiredSelf = TestLeaf("www.site.test", "DNS:www.site.test", nullptr, -3 * 86400, -86400);
    // Valid from one day ahead until two days ahead, counted in seconds from now.
    Pki early = TestLeaf("www.site.test", "DNS:www.site.test", &ca, 86400, 2 * 86400);
    Pki unknown = TestLeaf("www.site.test", "DNS:www.site.test", &stranger);
    Pki wrong = TestLeaf("other.test", "DNS:other.test", &ca);
    StorePtr trust(X509_STORE_new());
    // Only this authority is trusted, so the leaf signed by stranger has no known issuer even
    // though its signature is genuine.
    X509_STORE_add_cert(trust.get(), ca.cert.get());
    struct Case {
        const char* name;
        const Pki* leaf;
        std::vector<std::string> starts; // each reason begins so, in this order
    } cases[] = {
        {"trusted", &good, {}},
        {"expired and self-signed",
         &expiredSelf,
         {"The certificate is self-signed: no known authority vouches for it. (OpenSSL 18: self-signed",
          "The certificate has expired: it was valid until 20"}},
        {"not yet valid", &early, {"The certificate is not valid yet: it begins 20"}},
        {"unknown issuer",
         &unknown,
         {"The certificate was issued by an unknown authority (Stranger CA). (OpenSSL 20: unable to get "
          "local issuer certificate)"}},
        {"another host",
         &wrong,
         {"The certificate was issued for another host name (other.test), not for www.site.test."}},
    };
    for (const Case& c : cases) {
        // The host asked for is the same for each leaf, so only the one made for other.test gets
        // the host name reason.
        const std::vector<std::string> got =
            CertRefusalReasons(trust.get(), c.leaf->cert.get(), nullptr, "www.site.test");
        // Stops on a different count, because the loop below uses one index for both lists.
        ASSERT_EQ(got.size(), c.starts.size()) << c.name << ": " << (got.empty() ? "" : got.back());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].rfind(c.starts[i], 0), 0u) << c.name << ": " << got[i];
    }
    // Without a certificate there is nothing to verify and the list is empty. SslRefusalReasons,
    // given a null first argument, still returns one general sentence.
    EXPECT_TRUE(CertRefusalReasons(trust.get(), nullptr, nullptr, "www.site.test").empty());
    EXPECT_EQ(SslRefusalReasons(nullptr, "www.site.test"),
              std::vector<std::string>{"The secure handshake with the server failed."});
}

} // namespace
} // namespace sievo
