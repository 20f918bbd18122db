// Chromium headless through a decrypted tunnel: with Sievomat's CA imported into a fresh NSS
// database the filtered page loads without certificate errors (and without telling Chromium
// to ignore them); without the import it does not load.
#include "ssl_e2e_fixture.h"
#include "support/chromium.h"

#include <unistd.h>

#include <filesystem>

namespace sievo::test {
namespace {

class ChromiumThroughTunnel : public SslTunnelFixture {
protected:
    TempDir userHome;

    std::string NssDb() const { return "sql:" + userHome.path() + "/.pki/nssdb"; }

    void MakeNssDb(bool importCa) {
        std::filesystem::create_directories(userHome.path() + "/.pki/nssdb");
        CmdResult r = RunCommand({"/usr/bin/certutil", "-d", NssDb(), "-N", "--empty-password"});
        ASSERT_EQ(r.code, 0) << "certutil is needed (package libnss3-tools): " << r.out;
        if (importCa) {
            r = RunCommand({"/usr/bin/certutil", "-d", NssDb(), "-A", "-t", "C,,", "-n", "Sievomat Test CA",
                            "-i", OurCa()});
            ASSERT_EQ(r.code, 0) << r.out;
        }
    }

    CmdResult DumpDom(const std::string& url) {
        ToolResult r = ChromiumDumpDom(ProxyUrl(), url, {}, userHome.path());
        return {r.exit, r.output};
    }
};

TEST_F(ChromiumThroughTunnel, FilteredPageLoadsWithOurCaImported) {
    MakeNssDb(true);
    CmdResult r = DumpDom(Url("good", "localhost"));
    ASSERT_NE(r.code, -1) << "chromium is needed (package chromium)";
    EXPECT_NE(r.out.find("<p id=\"end\">FILTERED end</p>"), std::string::npos) << r.out.substr(0, 2000);
    EXPECT_EQ(r.out.find("ORIGINAL"), std::string::npos);
    EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(ChromiumThroughTunnel, PageDoesNotLoadWithoutTheImport) {
    MakeNssDb(false);
    CmdResult r = DumpDom(Url("good", "localhost"));
    ASSERT_NE(r.code, -1) << "chromium is needed (package chromium)";
    EXPECT_EQ(r.out.find("FILTERED end"), std::string::npos) << r.out.substr(0, 2000);
}

} // namespace
} // namespace sievo::test
