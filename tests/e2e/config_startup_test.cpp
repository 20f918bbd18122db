// A configuration file full of mistakes does not stop the program: it starts, drops what it
// cannot use, says so where the loader reports, and applies the rest.

#include "support/nginx_origin.h"
#include "support/proxy_process.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace sievo {
namespace {

// Runs the real program on inputs it cannot fully use and checks that it still starts, reports the
// trouble in its output and exits. The first two tests hand their configuration text to a proxy
// helper, while the last starts the binary itself so that it can name a file that does not exist.
// In each, readiness or the listening line comes first, and only then is the output searched.
TEST(ConfigStartup, ABrokenConfigurationStillStartsAndKeepsWhatIsGood) {
    test::NginxOrigin origin;
    ASSERT_TRUE(origin.ready()) << origin.error();
    // The records the later checks rely on sit among the bad ones: the X-Kept filter must still
    // add its header, while the User-Agent filter after it has an unclosed bracket, so curl-agent
    // must go out unreplaced. Port 70000 is above the TCP maximum of 65535.
    test::ProxyProcess proxy(
        "garbage before any section\n"
        "[Global]\nEnable = yes\nFilterHeadersOut = 1\nPort = 0\nPort = 70000\n"
        "AccessRange = 10.0.0.1\nClientTimeout = 5\nno equals sign here\n"
        "[Nowhere]\nEnable = FALSE\n"
        "[Blocklists]\nList.gone = ..\\missing-list.txt\n"
        "[HTTP headers]\nOut = TRUE\nKey = \"X-Kept: added\"\nReplace = \"yes\"\n\n"
        "Out = TRUE\nKey = \"User-Agent: broken\"\nMatch = \"[unclosed\"\nReplace = \"x\"\n\n"
        "[Patterns]\nName = \"broken\"\nMatch = \"(\"\n\n"
        "[Proxies]\n :0\n");
    ASSERT_TRUE(proxy.ready()) << proxy.Output();
    test::ToolResult r = test::RunTool(
        {test::CurlPath(), "-s", "-A", "curl-agent", "-x", proxy.ProxyUrl(), origin.Url("/style.css")});
    EXPECT_EQ(r.exit, 0) << r.output;
    EXPECT_EQ(r.output, origin.File("/style.css"));
    EXPECT_TRUE(proxy.WaitForOutput("X-Kept: yes")) << proxy.Output();
    const std::string out = proxy.Output();
    EXPECT_NE(out.find("User-Agent: curl-agent"), std::string::npos) << out;
    // The one report a load makes itself: the list file that cannot be opened.
    EXPECT_NE(out.find("Error opening block file..."), std::string::npos) << out;
    EXPECT_EQ(out.find("Error Loading Default Configuration!"), std::string::npos) << out;
    EXPECT_EQ(proxy.Stop(), 0);
}

TEST(ConfigStartup, AFifoNamedAsABlocklistNeitherHangsStartUpNorStop) {
    test::TempDir lists;
    const std::string fifo = lists.path() + "/fifo.txt";
    // Opening a FIFO for reading normally blocks until a writer opens it, and no writer ever comes
    // here, so a loader that waited on it would never become ready.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    test::ProxyProcess proxy("[Blocklists]\nList.fifo = " + fifo + "\n");
    ASSERT_TRUE(proxy.ready()) << proxy.Output();
    EXPECT_NE(proxy.Output().find("Error opening block file..."), std::string::npos) << proxy.Output();
    EXPECT_TRUE(proxy.StoppedCleanly());
}

TEST(ConfigStartup, AMissingDefaultConfigurationIsReportedAndTheProgramRuns) {
    test::TempDir home, run;
    const int port = test::FreePort();
    test::ChildProcess p({std::string(SIEVOMAT_BIN_DIR) + "/sievomat", "--headless", "--log=full", "--home",
                          home.path(), "--port", std::to_string(port), home.path() + "/absent.cfg"},
                         {"HOME=" + home.path(), "XDG_RUNTIME_DIR=" + run.path()});
    // Waiting for this line first matters: the next check reads the output only once.
    EXPECT_TRUE(p.WaitForOutput("Listening on port " + std::to_string(port))) << p.output();
    EXPECT_NE(p.output().find("Error Loading Default Configuration!"), std::string::npos) << p.output();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(15000), 0);
}

} // namespace
} // namespace sievo
