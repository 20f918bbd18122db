// A list in the blockers' syntax through the running proxy with Chromium: the scripts and
// images it blocks never reach the origin (the browser gets the killed page or picture), an
// exception lets one through, and its element rule hides what it names.

#include "support/chromium.h"
#include "support/nginx_origin.h"
#include "support/proxy_process.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace sievo {
namespace {

// Checks a blocklist in two ways at once: through the page Chromium ends up with, and through the
// origin's access log of what was asked for. WritePage puts up a page whose parts report their own
// fate, Config ties the list to a URL filter, and the test joins them in one browser run. The list
// file must exist before the proxy starts, because the configuration carries its path.
constexpr const char* kList = "[Adblock Plus 2.0]\n"
                              "! Title: e2e list\n"
                              "/ads/*$script,image\n"
                              "@@/ads/allowed.js$script\n"
                              "127.0.0.1##.ad-banner\n"
                              "127.0.0.1###sponsor\n";

// The name easy has to be the same in List.easy and in $LST(easy), since that is how the filter
// finds the list. The filter works on outgoing headers, so a listed request is stopped before it
// is sent.
std::string Config(const std::string& list_path) {
    return "[Global]\nEnable = TRUE\nFilterHTML = TRUE\nFilterHeadersOut = TRUE\nFilterHeadersIn = TRUE\n\n"
           "[Blocklists]\nList.easy = \"" +
           list_path +
           "\"\n\n"
           "[HTTP headers]\nIn = FALSE\nOut = TRUE\nKey = \"URL: Kill what the list blocks\"\n"
           "URL = \"$LST(easy)\"\nReplace = \"\\k\"\n\n"
           "[Patterns]\nName = \"Page mark: end\"\nActive = FALSE\nMatch = \"<end>\"\n\n";
}

// Both paragraphs start with "did not run" and only their script changes them, so a blocked script
// leaves its text standing. The report waits for the load event because naturalWidth is known only
// once the pictures have arrived. Its joined text cannot be found in the script's own source,
// which holds only the fragments.
void WritePage(const test::NginxOrigin& origin) {
    origin.Write(
        "/page.html",
        "<!DOCTYPE html><html><head><title>Lists</title></head><body>\n"
        "<p id=\"tracker\">tracker did not run</p><p id=\"allowed\">allowed did not run</p>\n"
        "<div class=\"ad-banner\" id=\"banner\">AD BANNER</div>\n"
        "<div id=\"sponsor\">SPONSORED</div><div id=\"content\">Real content</div>\n"
        "<img id=\"ad\" src=\"/ads/banner.png\"><img id=\"own\" src=\"/img/photo.png\">\n"
        "<script src=\"/ads/tracker.js\"></script><script src=\"/ads/allowed.js\"></script>\n"
        "<p id=\"report\">no report</p>\n"
        "<script>window.addEventListener('load', function () {\n"
        "  var d = function (id) { return getComputedStyle(document.getElementById(id)).display; };\n"
        "  document.getElementById('report').textContent = 'banner=' + d('banner') + ' sponsor=' +\n"
        "    d('sponsor') + ' content=' + d('content') + ' ad=' + document.getElementById('ad').naturalWidth "
        "+\n"
        "    ' own=' + document.getElementById('own').naturalWidth;\n"
        "});</script></body></html>\n");
    origin.Write("/ads/tracker.js", "document.getElementById('tracker').textContent = 'tracker ran';\n");
    // Lies under /ads/ like the tracker, so it runs only if the @@ rule wins over the blocking
    // one.
    origin.Write("/ads/allowed.js", "document.getElementById('allowed').textContent = 'allowed ran';\n");
    // Pictures 20 and 30 pixels wide; the killed picture is 16.
    for (const auto& [name, size] :
         {std::pair{"/ads/banner.png", "20x20"}, std::pair{"/img/photo.png", "30x30"}}) {
        test::TempDir tmp;
        const std::string file = tmp.path() + "/x.png";
        test::RunTool({"/usr/bin/convert", "-size", size, "xc:red", file}, 10000);
        origin.Write(name, test::ReadFile(file));
    }
}

TEST(ListsAbpChromium, BlockedRequestsNeverLeaveAndElementRulesHide) {
    ASSERT_FALSE(test::ChromiumPath().empty()) << "chromium is needed";
    test::NginxOrigin origin;
    ASSERT_TRUE(origin.ready()) << origin.error();
    WritePage(origin);
    test::TempDir lists;
    std::string list = lists.Write("easy.txt", kList);
    test::ProxyProcess proxy(Config(list));
    ASSERT_TRUE(proxy.ready()) << proxy.Output();

    const std::string url = origin.Url("/page.html");
    // The virtual time budget gives the page's scripts time to finish before the DOM is dumped.
    test::ToolResult r = test::ChromiumDumpDom(proxy.ProxyUrl(), url, {"--virtual-time-budget=3000"});
    ASSERT_EQ(r.exit, 0) << r.output;
    const std::string& dom = r.output;
    // ad=16 is the width of the proxy's substitute, where the origin's banner would give 20;
    // own=30 shows that an unlisted picture is untouched.
    for (const char* text : {"tracker did not run", "allowed ran",
                             "banner=none sponsor=none content=block ad=16 own=30", "Real content"})
        EXPECT_NE(dom.find(text), std::string::npos) << text << "\n" << dom;
    // The blocked script and image were answered by the proxy itself.
    const std::string log = origin.AccessLog();
    EXPECT_EQ(log.find("/ads/tracker.js"), std::string::npos) << log;
    EXPECT_EQ(log.find("/ads/banner.png"), std::string::npos) << log;
    // These two requests must be in the log, otherwise an empty log would satisfy the two checks
    // above.
    EXPECT_NE(log.find("/ads/allowed.js"), std::string::npos) << log;
    EXPECT_NE(log.find("/img/photo.png"), std::string::npos) << log;

    // A picture of the page for the record, when asked for.
    if (const char* dir = std::getenv("SIEVOMAT_SCREENSHOTS"))
        test::ChromiumDumpDom(proxy.ProxyUrl(), url,
                              {"--virtual-time-budget=3000", "--window-size=800,400",
                               "--screenshot=" + std::string(dir) + "/lists_abp_chromium.png"});
    // Comes last, so that it also covers the optional screenshot run.
    EXPECT_TRUE(proxy.StoppedCleanly());
}

} // namespace
} // namespace sievo
