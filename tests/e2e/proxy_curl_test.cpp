// curl through the real program to nginx: every body and status as if there were no proxy.

#include "support/curl.h"
#include "support/log_capture.h"
#include "support/nginx_origin.h"
#include "support/origin_server.h"
#include "support/proxy_in_process.h"
#include "support/proxy_process.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sievo {
namespace {

using test::Curl;
using test::Fetched;
using test::HeaderOf;
using test::NginxOrigin;
using test::ProxyProcess;
using test::RunTool;
using test::Sha256;
using test::Slurp;
using test::TempDir;

// Runs curl against real servers with and without the proxy process and requires the same outcome.
// The fixture gives each test a fresh nginx origin, a proxy and a temporary folder, and its end
// checks that the proxy still stops cleanly after what the test did to it. An empty first argument
// to Curl() means a direct fetch, which serves as the reference for the one through the proxy.
// Further tests replace nginx with an echo server, break off a transfer, or ask for pages the
// proxy produces itself. The last one runs the proxy inside the test process to read its
// connection log and request counter.
class ProxyCurl : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(test::CurlPath().empty()) << "curl is needed";
        ASSERT_TRUE(origin.ready()) << origin.error();
        ASSERT_TRUE(proxy.ready()) << proxy.Output();
    }
    // Also runs when a check in SetUp failed, as GoogleTest skips only the test body then.
    void TearDown() override { EXPECT_TRUE(proxy.StoppedCleanly()); }
    NginxOrigin origin{test::NginxOptions{true}};
    ProxyProcess proxy;
    TempDir tmp;
};

struct CurlCase {
    const char* name;
    std::string path;
    std::vector<std::string> args;
    bool body = true; // compare bodies (curl -I writes the head as its output)
};

TEST_F(ProxyCurl, BodiesAndStatusesAreThoseOfTheOrigin) {
    // Fetched first because the 304 case must send the file's own date back; with an older date
    // the origin would answer 200 and a full body.
    const Fetched plain = Curl("", {origin.Url("/page100k.html")}, tmp);
    const std::string last_modified = HeaderOf(plain.headers, "Last-Modified");
    ASSERT_FALSE(last_modified.empty()) << plain.headers;
    const std::string upload = tmp.path() + "/upload.bin";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // curl reads it.
    std::ofstream(upload, std::ios::binary) << test::PatternBytes(1024 * 1024, 3);

    const CurlCase cases[] = {
        {"100 KB page", "/page100k.html", {}},
        {"10 MB file", "/big.bin", {}},
        {"chunked reply", "/chunked/text.html", {}},
        {"HEAD", "/page100k.html", {"-I"}, false},
        {"304", "/page100k.html", {"-H", "If-Modified-Since: " + last_modified}},
        {"gzip", "/gz/text.txt", {"--compressed"}},
        {"301", "/moved", {}},
        {"404", "/no-such-file", {}},
        {"POST of 1 MB", "/page100k.html", {"--data-binary", "@" + upload}},
    };
    for (const CurlCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back(origin.Url(c.path));
        // The same arguments go out twice, differing only in the proxy, so a case needs no
        // expected values of its own. This also means that an error status such as 404 has to come
        // through as it is.
        Fetched direct = Curl("", args, tmp);
        Fetched via = Curl(proxy.ProxyUrl(), args, tmp);
        ASSERT_EQ(direct.exit, 0) << direct.output;
        ASSERT_EQ(via.exit, 0) << via.output;
        EXPECT_EQ(via.status, direct.status);
        if (c.body) {
            // The size gives a readable message for a cut-off body. The hashes show any other
            // difference without printing up to 10 MB.
            EXPECT_EQ(via.body.size(), direct.body.size());
            EXPECT_EQ(Sha256(via.body), Sha256(direct.body));
        }
        // A header missing from both replies compares equal, so one list serves all the cases.
        // Content-Length is part of it: a reply sent with a length must keep it, and the proxy
        // must not add one to a chunked reply.
        for (const char* h :
             {"Content-Type", "Content-Encoding", "Location", "Last-Modified", "ETag", "Content-Length"})
            EXPECT_EQ(HeaderOf(via.headers, h), HeaderOf(direct.headers, h)) << h;
    }
    // What the cases were about did happen at the origin.
    const Fetched chunked = Curl("", {"--raw", origin.Url("/chunked/text.html")}, tmp);
    // Without this check the chunked case could pass with an origin that had simply sent a length.
    EXPECT_EQ(HeaderOf(chunked.headers, "Transfer-Encoding"), "chunked");
    // Compared with the origin's file rather than a direct fetch, so a mistake common to both
    // transfers would show.
    EXPECT_EQ(Sha256(Curl(proxy.ProxyUrl(), {origin.Url("/big.bin")}, tmp).body),
              Sha256(origin.File("/big.bin")));
}

TEST_F(ProxyCurl, APostBodyArrivesUnchanged) {
    test::OriginServer echo([](test::RawConn& c) {
        test::RawMessage m;
        // Answers requests on one connection until reading or sending fails, returning each body
        // as the reply.
        while (c.ReadRequest(&m)) {
            // The interim 100 reply goes out together with the final one, so the proxy may get
            // both in a single read and has to tell them apart.
            std::string reply = m.Has("Expect") ? "HTTP/1.1 100 Continue\r\n\r\n" : "";
            reply += "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                     std::to_string(m.body.size()) + "\r\n\r\n" + m.body;
            if (!c.Send(reply)) return;
        }
    });
    const std::string data = test::PatternBytes(1024 * 1024, 9);
    const std::string upload = tmp.path() + "/post.bin";
    std::ofstream(upload, std::ios::binary) << data;
    const std::string url = "http://127.0.0.1:" + std::to_string(echo.port()) + "/echo";
    // The first form makes curl announce the body and wait for a go-ahead. The second, a name
    // without a value, makes curl leave the header out, even where it would add it by itself for a
    // large body.
    for (const char* expect : {"Expect: 100-continue", "Expect:"}) {
        SCOPED_TRACE(expect);
        Fetched via = Curl(proxy.ProxyUrl(), {"-H", expect, "--data-binary", "@" + upload, url}, tmp);
        ASSERT_EQ(via.exit, 0) << via.output;
        EXPECT_EQ(via.status, 200);
        EXPECT_EQ(Sha256(via.body), Sha256(data));
    }
    // 1048576 is 1024 * 1024, the size of the upload.
    EXPECT_TRUE(proxy.WaitForOutput("Posting 1048576 bytes..."));
}

TEST_F(ProxyCurl, HttpsIsPassedThroughConnect) {
    // The -k option lets curl accept the test origin's certificate without verifying it.
    Fetched direct = Curl("", {"-k", origin.TlsUrl("/page100k.html")}, tmp);
    Fetched via = Curl(proxy.ProxyUrl(), {"-k", origin.TlsUrl("/page100k.html")}, tmp);
    ASSERT_EQ(direct.exit, 0) << direct.output;
    ASSERT_EQ(via.exit, 0) << via.output;
    EXPECT_EQ(via.status, 200);
    EXPECT_EQ(Sha256(via.body), Sha256(direct.body));
    Fetched big = Curl(proxy.ProxyUrl(), {"-k", origin.TlsUrl("/big.bin")}, tmp);
    EXPECT_EQ(Sha256(big.body), Sha256(origin.File("/big.bin")));
    // Matching bodies alone would not prove that the proxy was used; this line in its output does.
    EXPECT_TRUE(proxy.WaitForOutput("SSL Pass-Thru: CONNECT 127.0.0.1:" + std::to_string(origin.tls_port())));
}

TEST_F(ProxyCurl, AClientThatGivesUpDoesNotHurtTheNext) {
    Fetched slow = Curl(proxy.ProxyUrl(), {"--max-time", "1", origin.Url("/slow/big.bin")}, tmp);
    EXPECT_EQ(slow.exit, 28) << slow.output; // curl's time-out
    // Goes to the same proxy process that has just lost a client in the middle of a reply.
    Fetched next = Curl(proxy.ProxyUrl(), {origin.Url("/page100k.html")}, tmp);
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(Sha256(next.body), Sha256(origin.File("/page100k.html")));
}

TEST_F(ProxyCurl, ErrorPagesAndTheirFiles) {
    Fetched lookup = Curl(proxy.ProxyUrl(), {"http://unknown-host.invalid/"}, tmp);
    // The .invalid domain is reserved and does not resolve, so this status and page come from the
    // proxy itself.
    EXPECT_EQ(lookup.status, 400);
    EXPECT_NE(lookup.body.find("Host Name Lookup Failed"), std::string::npos);
    // The page's picture and style sheet come from the html folder through the pseudo-host.
    for (const char* file : {"ProxyLogo.jpg", "Errors.css"}) {
        Fetched f = Curl(proxy.ProxyUrl(), {std::string("http://sievomat.invalid/") + file}, tmp);
        EXPECT_EQ(f.status, 200) << file;
        // Compares with the source tree's copy, so the file must be delivered byte for byte.
        EXPECT_EQ(f.body, Slurp(std::string(SIEVOMAT_SOURCE_DIR) + "/data/html/" + file)) << file;
    }
    Fetched jpg = Curl(proxy.ProxyUrl(), {"http://sievomat.invalid/ProxyLogo.jpg"}, tmp);
    EXPECT_EQ(HeaderOf(jpg.headers, "Content-type"), "image/jpeg");
}

// The in-process proxy, so that the log's connection lines (category 4) can be read.
TEST(ProxyReuse, TwoGetsOnOneBrowserConnectionShareTheServerConnection) {
    ASSERT_FALSE(test::CurlPath().empty()) << "curl is needed";
    NginxOrigin origin;
    ASSERT_TRUE(origin.ready()) << origin.error();
    test::LogCapture log;
    test::InProcessProxy proxy;
    TempDir tmp;
    // The counter is global to the process and may have moved in earlier tests, so the numbers are
    // taken relative to it. If it stands at 7, the two requests are 8 and 9 and the log must say
    // "8->9".
    const int first = gCounters.RequestCounter.load() + 1;
    const std::string url = origin.Url("/page100k.html");
    // Both URLs go to a single curl process, which keeps its connection to the proxy for the
    // second; separate runs would each open a new one. Each -o names the file for one URL.
    test::ToolResult r = RunTool({test::CurlPath(), "-sS", "-o", tmp.path() + "/a", "-o", tmp.path() + "/b",
                                  "--proxy", "http://127.0.0.1:" + std::to_string(proxy.port()), url, url});
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_EQ(Slurp(tmp.path() + "/b"), origin.File("/page100k.html"));
    // This line is about the browser's side and the next about the server's. It is waited for,
    // since the proxy's threads may still be logging when curl has ended.
    EXPECT_TRUE(log.WaitFor("wClient Connection Reused: 1")) << log.All();
    EXPECT_TRUE(log.Has("wConnection Reused: " + std::to_string(first) + "->" + std::to_string(first + 1)))
        << log.All();
}

} // namespace
} // namespace sievo
