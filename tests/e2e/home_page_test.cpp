// The pseudo-host as a user meets it: the home page and the help through the proxy, in curl
// and in Chromium, and a killed request's page naming what killed it.

#include "support/chromium.h"
#include "support/curl.h"
#include "support/proxy_process.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace sievo {
namespace {

using test::Fetched;
using test::ProxyProcess;
using test::TempDir;

// Starts a fresh proxy for each test, with one header filter that kills URLs found on a one-file
// blocklist, and looks at the pages the proxy itself produces. Most requests go through Get, which
// uses curl with the proxy set, and the last test renders the home page in Chromium. The expected
// counts, list name and line number all follow from the configuration and list written in SetUp,
// so a change there must be carried into the tests. The temporary folders are declared before the
// proxy and so outlive it on destruction.
class HomePageE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(test::CurlPath().empty()) << "curl is needed";
        const std::string list =
            lists_.Write("ads.txt", "# ad hosts\nbanners.invalid\nads.example.invalid\n");
        // $LST(Ads) refers to the list by the part of the key after "List.", so the two names must
        // agree. The doubled backslash reaches the file as \k.
        proxy_ = std::make_unique<ProxyProcess>(
            "[Global]\nEnable = TRUE\nFilterHeadersOut = TRUE\nFilterHTML = TRUE\n\n"
            "[HTTP headers]\nIn = FALSE\nOut = TRUE\nKey = \"URL: Kill ad hosts\"\nURL = \"$LST(Ads)\"\n"
            "Replace = \"\\k\"\n\n[Blocklists]\nList.Ads = \"" +
            list + "\"\n\n");
        ASSERT_TRUE(proxy_->ready()) << proxy_->Output();
    }
    void TearDown() override { EXPECT_TRUE(proxy_->StoppedCleanly()); }
    Fetched Get(const std::string& url) { return test::Curl(proxy_->ProxyUrl(), {url}, tmp_, 20000); }

    TempDir lists_, tmp_;
    std::unique_ptr<ProxyProcess> proxy_;
};

TEST_F(HomePageE2E, TheHomePageShowsWhatIsOnTheConfigurationAndTheWayOn) {
    const Fetched f = Get("http://sievomat.invalid/");
    ASSERT_EQ(f.status, 200) << f.output;
    EXPECT_EQ(f.Header("Content-type"), "text/html");
    // Enable is on because SetUp sets it, UseSSLeay is off though the configuration never mentions
    // it, and both counts are 1 because SetUp writes one header filter and one list.
    for (const std::string& part :
         {std::string("<td class='hp'>Enable</td><td class='on'><b>on</b>"),
          std::string("<td class='hp'>UseSSLeay</td><td class='off'><b>off</b>"),
          "<td class='hp'>" + proxy_->home().path() + "/default.cfg</td>",
          std::string("<td class='hp'>Header filters</td><td class='hp'>1</td>"),
          std::string("<td class='hp'>Blocklists</td><td class='hp'>1</td>"), std::string("href='/help/'"),
          std::string("href='/.pinfo/urls/'"), std::string("sievomat --make-ca")})
        EXPECT_NE(f.body.find(part), std::string::npos) << part << "\n" << f.body;
    // A path-only request (the proxy's own address typed into the browser) gets the same page.
    const Fetched direct = test::Curl("", {proxy_->ProxyUrl() + "/"}, tmp_, 20000);
    EXPECT_EQ(direct.status, 200);
    EXPECT_NE(direct.body.find("<h3>What is on</h3>"), std::string::npos) << direct.body;
}

TEST_F(HomePageE2E, TheHelpFolderIsServedWithItsStyleSheet) {
    // Each text is a fragment that the right file must contain, so an empty or wrong body fails
    // even with status 200. The %20 entry also needs the proxy to decode the escaped space to find
    // the file.
    const struct {
        std::string path;
        std::string type, text;
    } cases[] = {
        {"/help/", "text/html", "<h1>Sievomat Help</h1>"},
        {"/help/Command%20Line.html", "text/html", "--check FILE"},
        {"/help/Welcome.html", "text/html", "proxcert.crt"},
        {"/help/help.css", "text/css", "{"},
    };
    for (const auto& c : cases) {
        const Fetched f = Get("http://sievomat.invalid" + c.path);
        EXPECT_EQ(f.status, 200) << c.path;
        EXPECT_EQ(f.Header("Content-type"), c.type) << c.path;
        EXPECT_NE(f.body.find(c.text), std::string::npos) << c.path;
    }
    EXPECT_EQ(Get("http://sievomat.invalid/help/../default.cfg").status, 400);
}

TEST_F(HomePageE2E, AKilledRequestNamesItsFilterListLineAndUrlWithABypassLink) {
    // The <b> in the query is there to test escaping: it must come back as &lt;b&gt; both in the
    // visible URL and in the bypass link, or the request could put markup into the page.
    const Fetched f = Get("http://ads.example.invalid/banner.js?x=<b>");
    ASSERT_EQ(f.status, 200) << f.output;
    EXPECT_NE(f.body.find("Removed by the header filter &quot;URL: Kill ad hosts&quot; (list Ads, line 3): "
                          "<code>http://ads.example.invalid/banner.js?x=&lt;b&gt;</code>"),
              std::string::npos)
        << f.body;
    EXPECT_NE(f.body.find("<a href=\"http://bypass..ads.example.invalid/banner.js?x=&lt;b&gt;\""),
              std::string::npos)
        << f.body;
    // A picture keeps the picture; a number no request was given is the plain page.
    EXPECT_EQ(Get("http://banners.invalid/a.gif").Header("Content-type"), "image/gif");
    // The proxy is new for this test and has killed only a few requests, so its numbering cannot
    // have come near 999999.
    const Fetched plain = Get("http://sievomat.invalid/.killed/999999");
    EXPECT_EQ(plain.status, 200);
    EXPECT_NE(plain.body.find("Removed by a Sievomat filter"), std::string::npos) << plain.body;
}

TEST_F(HomePageE2E, ChromiumShowsTheHomePage) {
    // Without Chromium this one test is skipped, whereas a missing curl fails the whole fixture.
    if (test::ChromiumPath().empty()) GTEST_SKIP() << "chromium is missing";
    const std::string png = tmp_.path() + "/home.png";
    const test::ToolResult r = test::ChromiumScreenshot(proxy_->ProxyUrl(), "http://sievomat.invalid/", png);
    ASSERT_EQ(r.exit, 0) << r.output;
    // This has to stop the test on failure, because file_size throws when the file does not exist.
    ASSERT_TRUE(std::filesystem::exists(png)) << r.output;
    // A rendered page with its tables and text, not a blank or an error page.
    EXPECT_GT(std::filesystem::file_size(png), 20000u);
    // The size of a picture says nothing about its words, so a second Chromium run dumps the DOM
    // and the headings are looked for there.
    const std::string dom = test::ChromiumDumpDom(proxy_->ProxyUrl(), "http://sievomat.invalid/").output;
    EXPECT_NE(dom.find("What is on"), std::string::npos) << dom;
    EXPECT_NE(dom.find("Internal info"), std::string::npos) << dom;
    // Kept for a look by hand.
    std::filesystem::copy_file(png, std::string(SIEVOMAT_BIN_DIR) + "/../home_page.png",
                               std::filesystem::copy_options::overwrite_existing);
}

} // namespace
} // namespace sievo
