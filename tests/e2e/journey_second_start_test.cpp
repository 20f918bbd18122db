// A user's second start from another folder: its configuration file is loaded and reported
// by the running instance, a page is shown in the browser through the proxy's file command.

#include "support/child_process.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

namespace sievo {
namespace {

using namespace test;

const std::string kBin = std::string(SIEVOMAT_BIN_DIR) + "/sievomat";

TEST(JourneySecondStart, LoadsTheNamedConfigurationAndShowsAPageThroughTheProxy) {
    const std::string curl = CurlPath();
    ASSERT_FALSE(curl.empty()) << "curl not found";
    TempDir home, run, user, stub;
    home.Write("default.cfg", "");
    user.Write("my.cfg", "[Global]\nEnable = TRUE\n\n[Patterns]\nName = \"Mine\"\nActive = TRUE\n"
                         "Match = \"<b>\"\nReplace = \"<strong>\"\n");
    user.Write("page.htm", "<p>page</p>");
    // The desktop opener of this test writes down what it was asked to open.
    std::string opener = stub.Write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.log\"\n");
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    const std::vector<std::string> env{"XDG_RUNTIME_DIR=" + run.path(), "HOME=" + home.path(),
                                       "PATH=" + stub.path() + ":/usr/bin:/bin"};
    const int port = FreePort();
    ChildProcess first(
        {kBin, "--headless", "--log=full", "--home", home.path(), "--port", std::to_string(port)}, env);
    ASSERT_TRUE(first.WaitForOutput("Listening on port")) << first.output();

    // Started in the user's folder with a name relative to it.
    auto second = [&](const std::string& arg) {
        return RunTool({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" --home \"$2\" \"$3\"", user.path(), kBin,
                        home.path(), arg},
                       10000, env);
    };
    ToolResult r = second("my.cfg");
    EXPECT_EQ(r.exit, 0) << r.output;
    ASSERT_TRUE(first.WaitForOutput("--- New Config File Loaded ---")) << first.output();
    ToolResult info =
        RunTool({curl, "-s", "-x", "127.0.0.1:" + std::to_string(port), "http://sievomat.invalid/.pinfo/"});
    EXPECT_NE(info.output.find("Current Config: <b>" + user.path() + "/my.cfg</b>"), std::string::npos)
        << info.output;

    r = second("page.htm");
    EXPECT_EQ(r.exit, 0) << r.output;
    const std::string url = "http://file/" + user.path() + "/page.htm";
    ASSERT_TRUE(WaitForFileText(opener + ".log", url + "\n")) << ReadFile(opener + ".log") << first.output();
    // And that link is what the proxy serves the file for.
    ToolResult page = RunTool({curl, "-s", "-x", "127.0.0.1:" + std::to_string(port), url});
    EXPECT_EQ(page.output, "<p>page</p>");

    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0) << first.output();
    EXPECT_TRUE(SanitizersQuiet(first.output())) << first.output();
}

} // namespace
} // namespace sievo
