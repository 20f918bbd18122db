// certs.pem adds to the system's authorities and is read again when it changes: a server whose
// authority is appended to it while the proxy runs is trusted from the next request on.

#include "ssl_e2e_fixture.h"

#include <fstream>

namespace sievo::test {
namespace {

TEST_F(SslTunnelFixture, AnAuthorityAppendedToCertsPemIsTrustedWithoutARestart) {
    testpki::Pki laterCa = testpki::TestCa("Later Test CA");
    testpki::Pki laterLeaf = testpki::TestLeaf("localhost", "DNS:localhost,IP:127.0.0.1", &laterCa);
    TempDir laterWeb;
    TlsNginx later(laterWeb, {{"later", &laterLeaf}});
    ASSERT_TRUE(later.started());
    const std::string url = "https://127.0.0.1:" + std::to_string(later.Port("later")) + "/small.html";

    std::string body;
    CmdResult r = Curl(url, OurCa(), &body);
    EXPECT_TRUE(r.out.find("code=502") != std::string::npos) << r.out;
    EXPECT_EQ(ui.Boxes().size(), 1u);

    // Appended, as a user does with cat >>: the first authority stays trusted too.
    const std::string pem = laterWeb.path() + "/later-ca.pem";
    testpki::WritePem(pem, laterCa.cert.get(), nullptr);
    {
        std::ofstream out(home.slash() + "certs.pem", std::ios::app);
        out << ReadFile(pem);
    }
    ui.boxes.clear();
    r = Curl(url, OurCa(), &body);
    EXPECT_TRUE(r.out.find("code=200 verify=0") != std::string::npos) << r.out;
    EXPECT_EQ(body, "<p>FILTERED small</p>\n");
    r = Curl(Url("good", "127.0.0.1", "small.html"), OurCa(), &body);
    EXPECT_TRUE(r.out.find("code=200 verify=0") != std::string::npos) << r.out;
    EXPECT_TRUE(ui.Boxes().empty());
}

} // namespace
} // namespace sievo::test
