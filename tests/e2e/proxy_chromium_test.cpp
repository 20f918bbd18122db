// Chromium headless uses the real program as its proxy for a page with a style sheet, a
// script and pictures.

#include "support/chromium.h"
#include "support/log_capture.h"
#include "support/nginx_origin.h"
#include "support/proxy_in_process.h"
#include "support/proxy_process.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace sievo {
namespace {

TEST(ProxyChromium, RendersAPageWithAllItsResourcesThroughTheProxy) {
    ASSERT_FALSE(test::ChromiumPath().empty()) << "chromium is needed";
    test::NginxOrigin origin;
    ASSERT_TRUE(origin.ready()) << origin.error();
    test::ProxyProcess proxy;
    ASSERT_TRUE(proxy.ready()) << proxy.Output();

    test::ToolResult r = test::ChromiumDumpDom(proxy.ProxyUrl(), origin.Url("/index.html"));
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_NE(r.output.find("<h1 id=\"title\">Served by the origin</h1>"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("script ran through the proxy"), std::string::npos) << r.output;

    const std::string access = origin.AccessLog();
    const std::string seen = proxy.Output();
    for (const char* path : {"/index.html", "/style.css", "/app.js", "/img/one.gif", "/img/two.png"}) {
        EXPECT_NE(access.find(std::string("\"GET ") + path + " HTTP/1.1\" 200"), std::string::npos)
            << path << "\n"
            << access;
        EXPECT_NE(seen.find(std::string("GET ") + path + " HTTP/1.1"), std::string::npos) << path << "\n"
                                                                                          << seen;
    }
    EXPECT_TRUE(proxy.StoppedCleanly());
}

// In this process, so that the log shows the pseudo-host's requests (category 5).
TEST(ProxyChromium, ShowsTheErrorPageWithItsPictureAndStyleSheet) {
    ASSERT_FALSE(test::ChromiumPath().empty()) << "chromium is needed";
    test::LogCapture log({2, 5});
    test::InProcessProxy proxy;
    test::ToolResult r = test::ChromiumDumpDom("http://127.0.0.1:" + std::to_string(proxy.port()),
                                               "http://no-such-site.invalid/");
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_NE(r.output.find("Host Name Lookup Failed"), std::string::npos) << r.output;
    // The browser fetched the logo and the style sheet from the pseudo-host.
    EXPECT_TRUE(log.Has("GGET /ProxyLogo.jpg HTTP/1.1")) << log.All();
    EXPECT_TRUE(log.Has("GGET /Errors.css HTTP/1.1")) << log.All();
}

} // namespace
} // namespace sievo
