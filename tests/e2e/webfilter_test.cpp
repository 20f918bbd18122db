// The filters on real traffic through the running program: header filters seen by nginx, a
// web filter over a 1 MB page plain and gzip-, brotli- or zstd-compressed (curl and Chromium), <start> and
// <end> on HTML pages only, a frozen ImageMagick GIF, a blocklist that kills requests and is read again after
// a change, the source view, and a slow page that is filtered while it streams.

#include "e2e/webfilter_origin.h"
#include "support/chromium.h"
#include "support/curl.h"
#include "support/proxy_process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace sievo {
namespace {

using test::FilterOrigin;
using test::ProxyProcess;
using test::RunTool;
using test::Slurp;
using test::TempDir;

const std::string kBlocked = "<script type=\"text/x-blocked\"";

std::string Config(const std::string& blocklist) {
    return "[Global]\nEnable = TRUE\nFreezeGIF = TRUE\nFilterHTML = TRUE\nFilterHeadersOut = TRUE\n"
           "FilterHeadersIn = TRUE\n\n"
           "[Blocklists]\nList.Ads = \"" +
           blocklist +
           "\"\n\n"
           "[HTTP headers]\n"
           "Out = TRUE\nKey = \"User-Agent: remove\"\n\n"
           "Out = TRUE\nKey = \"DNT: add\"\nReplace = \"1\"\n\n"
           "In = TRUE\nKey = \"Server: hide\"\n\n"
           "Out = TRUE\nKey = \"URL: listed hosts\"\nURL = \"$LST(Ads)\"\nReplace = \"\\k\"\n\n"
           "[Patterns]\n"
           "Name = \"Block scripts\"\nActive = TRUE\nMatch = \"<script\"\nReplace = \"" +
           kBlocked +
           "\"\n\n"
           "Name = \"Top\"\nActive = TRUE\nURL = \"*/marks/*\"\nMatch = \"<start>\"\nReplace = \"[top]\"\n\n"
           "Name = \"Bottom\"\nActive = TRUE\nURL = \"*/marks/*\"\nMatch = \"<end>\"\nReplace = "
           "\"[bottom]\"\n\n"
           "Name = \"Scripts too\"\nActive = TRUE\nURL = \"*.js\"\nMatch = \"var \"\nReplace = \"let \"\n\n";
}

using test::Fetched;

class WebFilterE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(test::CurlPath().empty()) << "curl is needed";
        ASSERT_TRUE(origin.ready()) << origin.error();
        ASSERT_TRUE(proxy.ready()) << proxy.Output();
    }
    void TearDown() override { EXPECT_TRUE(proxy.StoppedCleanly()); }
    // curl through the proxy; --raw keeps the chunked framing and the coding as they arrive.
    Fetched Curl(const std::string& url, std::vector<std::string> args = {}) {
        args.push_back(url);
        return test::Curl(proxy.ProxyUrl(), args, tmp);
    }
    // What sed makes of the page with the same rewrite.
    std::string Sed(const std::string& file) {
        test::ToolResult r = RunTool(
            {"/bin/sh", "-c", "exec sed 's/<script/<script type=\"text\\/x-blocked\"/gI' \"$0\" > \"$1\"",
             file, tmp.path() + "/sed.out"});
        EXPECT_EQ(r.exit, 0) << r.output;
        return Slurp(tmp.path() + "/sed.out");
    }

    TempDir tmp;
    std::string blocklist = tmp.Write("ads.txt", "# hosts whose pages are killed\nads.invalid\n");
    FilterOrigin origin;
    ProxyProcess proxy{Config(blocklist)};
};

TEST_F(WebFilterE2E, HeaderFiltersChangeWhatTheOriginAndTheBrowserSee) {
    Fetched f = Curl(origin.Url("/plain/small.html"), {"-A", "E2E-Agent/1.0"});
    ASSERT_EQ(f.exit, 0) << f.output;
    EXPECT_EQ(f.body, "<html><body>small page</body></html>\n");
    EXPECT_FALSE(f.Has("Server")) << f.headers;
    const std::string log = origin.AccessLog();
    EXPECT_NE(log.find("GET /plain/small.html HTTP/1.1 200 37 ua=\"-\" dnt=\"1\""), std::string::npos) << log;
    EXPECT_EQ(log.find("E2E-Agent"), std::string::npos) << log;
}

TEST_F(WebFilterE2E, EveryScriptTagOfA1MbPageIsRewrittenPlainOrCompressed) {
    const std::string expected = Sed(origin.Root() + "/plain/page.html");
    size_t tags = 0;
    for (size_t at = 0; (at = expected.find(kBlocked, at)) != std::string::npos; at += kBlocked.size())
        ++tags;
    ASSERT_GT(tags, 500u);
    for (const char* where : {"/plain/", "/gz/", "/br/", "/zst/", "/chunked/"}) {
        SCOPED_TRACE(where);
        Fetched f =
            Curl(origin.Url(std::string(where) + "page.html"), {"--raw", "-H", "Accept-Encoding: gzip"});
        ASSERT_EQ(f.exit, 0) << f.output;
        EXPECT_EQ(f.Header("Transfer-Encoding"), "chunked") << f.headers;
        EXPECT_FALSE(f.Has("Content-Encoding")) << f.headers;
        EXPECT_FALSE(f.Has("Content-Length")) << f.headers;
        // Take the chunks apart; the rest must be the page as sed rewrites it.
        std::string body;
        for (size_t at = 0;;) {
            size_t nl = f.body.find("\r\n", at);
            ASSERT_NE(nl, std::string::npos);
            size_t size = std::strtoul(f.body.c_str() + at, nullptr, 16);
            if (size == 0) break;
            body += f.body.substr(nl + 2, size);
            at = nl + 2 + size + 2;
        }
        EXPECT_EQ(body.size(), expected.size());
        EXPECT_TRUE(body == expected);
    }
    // nginx did send the page compressed through /gz/, /br/ and /zst/.
    for (const auto& [where, coding] : {std::pair{"/gz/", "gzip"}, {"/br/", "br"}, {"/zst/", "zstd"}}) {
        test::ToolResult direct =
            RunTool({test::CurlPath(), "-sS", "-D", "-", "-o", "/dev/null", "-H", "Accept-Encoding: gzip",
                     origin.Url(std::string(where) + "page.html")});
        EXPECT_NE(direct.output.find(std::string("Content-Encoding: ") + coding), std::string::npos)
            << direct.output;
    }
}

TEST_F(WebFilterE2E, ChromiumGetsThePageWithItsScriptsBlocked) {
    ASSERT_FALSE(test::ChromiumPath().empty()) << "chromium is needed";
    test::ToolResult r = test::ChromiumDumpDom(proxy.ProxyUrl(), origin.Url("/gz/page.html"));
    ASSERT_EQ(r.exit, 0) << r.output.substr(0, 2000) << "\n---\n"
                         << proxy.Output().substr(proxy.Output().size() > 6000 ? proxy.Output().size() - 6000
                                                                               : 0);
    // The last script would have changed this text.
    EXPECT_NE(r.output.find("<p id=\"script\">script did not run</p>"), std::string::npos);
    EXPECT_NE(r.output.find("<script type=\"text/x-blocked\" async=\"\" src=\"/ads/0.js\">"),
              std::string::npos);
    // The compressed page was asked for and sent compressed.
    EXPECT_NE(origin.AccessLog().find("GET /gz/page.html HTTP/1.1 200"), std::string::npos);
}

TEST_F(WebFilterE2E, StartAndEndTextOnlyOnHtmlPages) {
    for (const char* where : {"/plain/", "/gz/"}) {
        origin.Write(std::string(where) + "marks/small.html", "<p>page</p>\n");
        origin.Write(std::string(where) + "marks/style.css", "p { color: red; } /* var */\n");
        origin.Write(std::string(where) + "marks/app.js", "var x = 1;\n");
        EXPECT_EQ(Curl(origin.Url(std::string(where) + "marks/small.html"), {"--compressed"}).body,
                  "[top]<p>page</p>\n[bottom]");
        EXPECT_EQ(Curl(origin.Url(std::string(where) + "marks/style.css"), {"--compressed"}).body,
                  "p { color: red; } /* var */\n");
        // Scripts are filtered, but get no <start> and <end> text.
        EXPECT_EQ(Curl(origin.Url(std::string(where) + "marks/app.js"), {"--compressed"}).body,
                  "let x = 1;\n");
    }
}

std::string Identify(const std::string& file) {
    test::ToolResult r = RunTool({"/usr/bin/identify", "-format", "%m %wx%h;", file});
    return r.exit == 0 ? r.output : "identify failed: " + r.output;
}

TEST_F(WebFilterE2E, AnAnimatedGifArrivesAsItsFirstFrame) {
    const std::string gif = origin.Root() + "/plain/anim.gif";
    test::ToolResult made = RunTool({"/usr/bin/convert", "-size", "40x30", "-delay", "20", "xc:red",
                                     "xc:blue", "xc:green", "-loop", "0", gif});
    ASSERT_EQ(made.exit, 0) << "ImageMagick is needed: " << made.output;
    ASSERT_EQ(Identify(gif), "GIF 40x30;GIF 40x30;GIF 40x30;");
    Fetched f = Curl(origin.Url("/plain/anim.gif"));
    ASSERT_EQ(f.exit, 0) << f.output;
    const std::string frozen = tmp.Write("frozen.gif", f.body);
    EXPECT_EQ(Identify(frozen), "GIF 40x30;");
    EXPECT_EQ(f.body.find("NETSCAPE2.0"), std::string::npos); // the loop extension is gone
    EXPECT_LT(f.body.size(), Slurp(gif).size());
}

// One request by hand: the whole reply, read until the proxy closes.
std::string Raw(int port, const std::string& request) {
    test::RawConn c(test::ConnectLoopback(port));
    c.Send(request);
    return c.ReadAll(20000);
}

// The title of the local killed page.
const char* const kKilled = "<title>Killed by Sievomat</title>";

TEST_F(WebFilterE2E, ListedHostsGetTheKilledPageAndTheListIsReadAgainAfterAChange) {
    const std::string killed = Raw(proxy.port(), "GET http://ads.invalid/banner.html HTTP/1.0\r\n\r\n");
    EXPECT_NE(killed.find(kKilled), std::string::npos) << killed;
    EXPECT_EQ(Raw(proxy.port(), "GET http://other.invalid/x.html HTTP/1.0\r\n\r\n").find(kKilled),
              std::string::npos);
    // A changed file is read again by the first request after the proxy was idle.
    std::FILE* f = std::fopen(blocklist.c_str(), "a");
    std::fputs("other.invalid\n", f);
    std::fclose(f);
    struct utimbuf later {
        time(nullptr) + 5, time(nullptr) + 5
    };
    utime(blocklist.c_str(), &later);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(Raw(proxy.port(), "GET http://other.invalid/x.html HTTP/1.0\r\n\r\n").find(kKilled),
              std::string::npos);
    EXPECT_EQ(origin.AccessLog().find("x.html"), std::string::npos);
}

TEST_F(WebFilterE2E, TheSourceViewShowsThePageColouredWithItsMatches) {
    const std::string host = "127.0.0.1:" + std::to_string(origin.port());
    const std::string src =
        Raw(proxy.port(), "GET http://src.." + host + "/plain/small.html HTTP/1.0\r\n\r\n");
    EXPECT_NE(src.find("<title>Source of"), std::string::npos) << src;
    EXPECT_NE(src.find("<b class=t>&lt;html&gt;</b>"), std::string::npos) << src;
    const std::string dbug =
        Raw(proxy.port(), "GET http://dbug.." + host + "/plain/page.html HTTP/1.0\r\n\r\n");
    EXPECT_NE(dbug.find("&lt;Match: "), std::string::npos) << dbug.substr(0, 3000);
    EXPECT_NE(dbug.find("Block scripts"), std::string::npos);
}

TEST_F(WebFilterE2E, ASlowPageIsFilteredWhileItStreams) {
    // A request by hand, so that the arrival of every piece can be timed.
    const int fd = test::ConnectLoopback(proxy.port());
    test::RawConn conn(fd);
    const long long start = test::NowMs();
    conn.Send("GET " + origin.Url("/slow/page.html") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string in;
    long long first_body = -1, last = -1;
    size_t head_end = std::string::npos;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, size_t(n));
        if (head_end == std::string::npos) head_end = in.find("\r\n\r\n");
        // Past the head and the first chunk's size line: page text has come.
        if (first_body < 0 && head_end != std::string::npos && in.size() > head_end + 4 + 16)
            first_body = test::NowMs() - start;
        last = test::NowMs() - start;
        if (in.size() >= 5 && in.compare(in.size() - 5, 5, "0\r\n\r\n") == 0) break;
    }
    ASSERT_NE(head_end, std::string::npos) << in.substr(0, 500);
    std::string body;
    for (size_t at = head_end + 4;;) {
        size_t nl = in.find("\r\n", at);
        ASSERT_NE(nl, std::string::npos);
        size_t size = std::strtoul(in.c_str() + at, nullptr, 16);
        if (size == 0) break;
        body += in.substr(nl + 2, size);
        at = nl + 2 + size + 2;
    }
    EXPECT_TRUE(body == Sed(origin.Root() + "/slow/page.html"));
    // nginx needs about five seconds for the page; the first filtered text comes long before.
    const long long origin_ms = 1000LL * FilterOrigin::kPageSize / FilterOrigin::kSlowRate;
    EXPECT_GT(last, origin_ms * 3 / 4);
    EXPECT_LT(first_body, origin_ms / 5);
    std::printf("slow page: first filtered bytes after %lld ms, the whole page after %lld ms\n", first_body,
                last);
}

} // namespace
} // namespace sievo
