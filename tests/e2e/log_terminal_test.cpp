// The log on a terminal: `--log` shows one stamped line per request (method, URL, status,
// bytes, what filtered it, milliseconds), `--log=full` the header blocks.

#include "support/child_process.h"
#include "support/curl.h"
#include "support/free_port.h"
#include "support/nginx_origin.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace sievo {
namespace {

using test::ChildProcess;
using test::TempDir;

// Starts the built proxy headless on a free port, sends curl requests through it and checks the
// text it wrote. The fixture provides an nginx origin and a home whose configuration holds one
// header filter that kills URLs under /ads/. Run() does the whole cycle of start, fetch, stop and
// collect, so each test only picks a log option and inspects the returned text.
const std::string kBin = std::string(SIEVOMAT_BIN_DIR) + "/sievomat";

class LogTerminalE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(test::CurlPath().empty()) << "curl is needed";
        ASSERT_TRUE(origin_.ready()) << origin_.error();
        // The doubled backslash puts \k into the file. That replacement makes the filter kill the
        // request, which the default log must then report under the filter's name.
        home_.Write("default.cfg", "[Global]\nEnable = TRUE\nFilterHeadersOut = TRUE\n\n[HTTP headers]\n"
                                   "In = FALSE\nOut = TRUE\nKey = \"URL: Kill ads\"\nURL = \"*/ads/*\"\n"
                                   "Replace = \"\\k\"\n\n");
    }
    // Runs the proxy with log_option, fetches the urls through it, and returns what it wrote.
    std::string Run(const std::string& log_option, const std::vector<std::string>& urls) {
        const int port = test::FreePort();
        // Home and runtime directory are temporary, so the run does not depend on the settings of
        // the user who starts the tests.
        ChildProcess p(
            {kBin, "--headless", log_option, "--home", home_.path(), "--port", std::to_string(port)},
            {"HOME=" + home_.path(), "XDG_RUNTIME_DIR=" + run_.path()});
        // The requests must wait for this line, since curl would otherwise find the port closed.
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns a string.
        EXPECT_TRUE(p.WaitForOutput("Listening on port")) << p.output();
        for (const std::string& url : urls)
            test::Curl("http://127.0.0.1:" + std::to_string(port), {"-k", url}, tmp_, 20000);
        // Gives the log a moment to receive a finished request line before the stop. The result is
        // not checked, so output without this ending only costs the wait.
        p.WaitForOutput(" ms\n" + std::string(), 500);
        p.Signal(SIGTERM);
        EXPECT_EQ(p.Wait(), 0) << p.output();
        return p.output();
    }

    test::NginxOrigin origin_;
    TempDir home_, run_, tmp_;
};

TEST_F(LogTerminalE2E, OneStampedLinePerRequestByDefault) {
    const std::string page = origin_.Url("/index.html");
    // Nothing listens on this port, so the tunnel cannot succeed; its CONNECT line is expected in
    // the log all the same.
    const int closed = test::FreePort();
    const std::string out = Run("--log", {page, origin_.Url("/ads/banner.html"),
                                          "https://127.0.0.1:" + std::to_string(closed) + "/"});
    const std::string size = std::to_string(origin_.File("/index.html").size());
    const std::string time = "[0-9]{2}:[0-9]{2}:[0-9]{2} ";
    for (const std::string& line : {
             // The single "-" stands where the second pattern has the filter's name: nothing
             // filtered this request.
             time + "GET " + page + " 200 [0-9]+ B - [0-9]+ ms\n",
             time + "GET " + origin_.Url("/ads/banner.html") +
                 " 200 [0-9]+ B killed by the header filter \"URL: "
                 "Kill ads\" [0-9]+ ms\n",
             // A tunnel names its host and port.
             time + "SSL Pass-Thru: CONNECT 127.0.0.1:" + std::to_string(closed) + " HTTP/1.1\n",
         }) {
        // The lines mix literal URLs with regex parts, so only "/", "?" and "." are escaped.
        // Stepping by 2 passes the inserted backslash and the character itself: "a.b" becomes
        // "a\.b" and the search goes on at "b". A step of 1 would find the same dot again without
        // end.
        std::string pattern = line;
        for (const char* special : {"/", "?", "."})
            for (std::size_t at = 0; (at = pattern.find(special, at)) != std::string::npos; at += 2)
                pattern.insert(at, "\\");
        EXPECT_TRUE(std::regex_search(out, std::regex(pattern))) << line << "\n" << out;
    }
    // The page's line counts at least its body.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("GET [^ ]*index.html 200 ([0-9]+) B"))) << out;
    EXPECT_GE(std::stoul(m[1]), std::stoul(size));
    // No header blocks.
    EXPECT_EQ(out.find("+++GET "), std::string::npos) << out;
    EXPECT_EQ(out.find("User-Agent: "), std::string::npos) << out;
}

TEST_F(LogTerminalE2E, FullShowsTheHeaderBlocksInstead) {
    const std::string out = Run("--log=full", {origin_.Url("/index.html")});
    EXPECT_NE(out.find("+++GET "), std::string::npos) << out;
    EXPECT_NE(out.find("User-Agent: "), std::string::npos) << out;
    // " B - " is the middle of an unfiltered one-line entry, so its absence shows that the blocks
    // replace the short line.
    EXPECT_EQ(out.find(" B - "), std::string::npos) << out;
}

} // namespace
} // namespace sievo
