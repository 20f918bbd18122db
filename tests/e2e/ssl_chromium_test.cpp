// Chromium headless through a decrypted tunnel: with Sievomat's CA imported into a fresh NSS
// database the filtered page loads without certificate errors (and without telling Chromium
// to ignore them); without the import it does not load.
#include "ssl_e2e_fixture.h"
#include "support/chromium.h"

namespace sievo::test {
namespace {

class ChromiumThroughTunnel : public SslTunnelFixture {
protected:
    TempDir userHome;

    CmdResult DumpDom(const std::string& url) {
        ToolResult r = ChromiumDumpDom(ProxyUrl(), url, {}, userHome.path());
        return {r.exit, r.output};
    }
};

TEST_F(ChromiumThroughTunnel, FilteredPageLoadsWithOurCaImported) {
    MakeNssDb(userHome, true);
    CmdResult r = DumpDom(Url("good", "localhost"));
    ASSERT_NE(r.code, -1) << "chromium is needed (package chromium)";
    EXPECT_NE(r.out.find("<p id=\"end\">FILTERED end</p>"), std::string::npos) << r.out.substr(0, 2000);
    EXPECT_EQ(r.out.find("ORIGINAL"), std::string::npos);
    EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(ChromiumThroughTunnel, PageDoesNotLoadWithoutTheImport) {
    MakeNssDb(userHome, false);
    CmdResult r = DumpDom(Url("good", "localhost"));
    ASSERT_NE(r.code, -1) << "chromium is needed (package chromium)";
    EXPECT_EQ(r.out.find("FILTERED end"), std::string::npos) << r.out.substr(0, 2000);
}

} // namespace
} // namespace sievo::test
