// A user's $RDIR and the bypass URL command to a server on its own port: the server hears
// the port in Host, so that the links and redirects it builds keep it.

#include "support/origin_server.h"
#include "support/proxy_process.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <string>

namespace sievo {
namespace {

using namespace test;

TEST(JourneyRedirectHost, TheServerHearsItsPortAfterARewrite) {
    const std::string curl = CurlPath();
    ASSERT_FALSE(curl.empty()) << "curl not found";
    OriginServer origin([](RawConn& c) {
        RawMessage m;
        while (c.ReadRequest(&m))
            c.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok");
    });
    const std::string site = "127.0.0.1:" + std::to_string(origin.port());
    ProxyProcess proxy(
        "[Global]\nEnable = TRUE\nFilterHeadersOut = TRUE\n\n[HTTP headers]\nIn = FALSE\nOut = TRUE\n"
        "Key = \"URL: Old pages moved\"\nURL = \"" +
        site +
        "/old/\"\n"
        "Replace = \"$RDIR(http://" +
        site + "/new/page)\"\n");
    ASSERT_TRUE(proxy.ready()) << proxy.Output();

    const struct {
        std::string url, path;
    } cases[] = {
        {"http://" + site + "/old/page", "/new/page"},
        {"http://bypass.." + site + "/plain", "/plain"},
    };
    for (const auto& c : cases) {
        size_t before = origin.requests().size();
        ToolResult r = RunTool({curl, "-s", "-x", proxy.ProxyUrl(), c.url});
        EXPECT_EQ(r.output, "ok") << c.url << "\n" << proxy.Output();
        auto seen = origin.requests();
        ASSERT_EQ(seen.size(), before + 1) << c.url;
        EXPECT_EQ(seen.back().StartLine(), "GET " + c.path + " HTTP/1.1") << c.url;
        EXPECT_EQ(seen.back().Header("Host"), site) << c.url;
    }
}

} // namespace
} // namespace sievo
