// A user's own web filter with a blocklist: what `--match-test` prints for the page is what the
// running proxy sends for it.

#include "support/nginx_origin.h"
#include "support/proxy_process.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sievo {
namespace {

using namespace test;

// Sends one page through a running proxy and through the command line's match test, using the same
// filter and blocklist, and requires identical output. Each round builds one configuration text,
// gives it to the proxy and also saves it for the command line, so a difference can only come from
// how the two apply it. A second test covers a configuration path that does not exist.
const std::string kBin = std::string(SIEVOMAT_BIN_DIR) + "/sievomat";

struct Filter {
    const char* bounds;
    const char* match;
    const char* replace;
};

// The fields are pasted between double quotes without escaping, so a filter containing a double
// quote would break the record.
std::string ConfigWith(const Filter& f, const std::string& list) {
    return "[Global]\nEnable = TRUE\nFilterHTML = TRUE\n\n[Blocklists]\nList.bad = \"" + list +
           "\"\n\n[Patterns]\nName = \"Mine\"\nActive = TRUE\nBounds = \"" + f.bounds +
           "\"\nLimit = 512\n"
           "Match = \"" +
           f.match + "\"\nReplace = \"" + f.replace + "\"\n";
}

TEST(JourneyMatchTest, TheCommandLineTestAgreesWithTheProxyOnAListFilter) {
    const std::string curl = CurlPath();
    ASSERT_FALSE(curl.empty()) << "curl not found";
    NginxOrigin origin;
    ASSERT_TRUE(origin.ready()) << origin.error();
    TempDir user;
    const std::string list = user.Write("bad.txt", "# My bad scripts\n*/evil.js\nads.invalid/\n");
    // The scripts cover three cases: /js/evil.js fits the first list entry, ads.invalid/x.js the
    // second, and /js/good.js neither.
    const std::string page =
        "<html><body><script src=\"/js/evil.js\"></script><script src=\"/js/good.js\"></script>\n"
        "<script src='http://ads.invalid/x.js'></script><p>text</p></body></html>\n";
    user.Write("page.html", page);
    std::string sample = user.path() + "/page.html";
    // nginx serves its root as files appear in it.
    std::ofstream(origin.Root() + "/journey.html", std::ios::binary) << page;

    // The first filter lets a list entry start anywhere in the src value. The second wants it
    // right after "//", which /js/evil.js does not contain, so only the ads.invalid script can
    // match.
    const Filter filters[] = {
        {"<script[^>]+>", "*src=$AV(*$LST(bad)*)*", "<script>"},
        {"<script[^>]+>", "*src=$AV(*//$LST(bad)*)*", "<script data-removed>"},
    };
    for (const Filter& f : filters) {
        const std::string config = ConfigWith(f, list);
        const std::string cfg = user.Write("my.cfg", config);
        ProxyProcess proxy(config);
        ASSERT_TRUE(proxy.ready()) << proxy.Output();
        ToolResult through = RunTool({curl, "-s", "-x", proxy.ProxyUrl(), origin.Url("/journey.html")});
        ASSERT_EQ(through.exit, 0) << through.output;
        // Without this check, two outputs that both left the page untouched would agree and prove
        // nothing.
        EXPECT_NE(through.output, page) << "the filter did nothing: " << f.match;

        TempDir home;
        // The shell is needed only to feed the sample to standard input. The program arrives as $0
        // and its arguments as "$@", so the $ and * in the filters are not expanded, and exec
        // makes the exit code the program's own.
        ToolResult tested =
            RunTool({"/bin/sh", "-c", "exec \"$0\" \"$@\" <\"$SAMPLE\"", kBin, "--home", home.path(),
                     "--match-test", f.match, "--bounds", f.bounds, "--replace", f.replace, "--config", cfg},
                    30000, {"SAMPLE=" + sample});
        EXPECT_EQ(tested.exit, 0) << tested.output;
        EXPECT_EQ(tested.output, through.output) << f.match;
    }
}

TEST(JourneyMatchTest, AConfigurationThatCannotBeReadIsBadUsage) {
    TempDir home;
    ToolResult r =
        RunTool({kBin, "--home", home.path(), "--match-test", "x", "--config", home.path() + "/no.cfg"});
    EXPECT_EQ(r.exit, 2) << r.output;
    EXPECT_NE(r.output.find("no.cfg"), std::string::npos) << r.output;
}

} // namespace
} // namespace sievo
