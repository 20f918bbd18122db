// The mistakes of a configuration the program loads itself: at start and through the "load"
// command they go to the log with their lines, and the load page says how many there were.

#include "support/confirmed_load.h"
#include "support/curl.h"
#include "support/proxy_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace sievo {
namespace {

using test::Fetched;
using test::ProxyProcess;

TEST(ConfigFindingsE2E, AStartAndALoadListTheMistakesInTheLogAndTheLoadPageCountsThem) {
    ASSERT_FALSE(test::CurlPath().empty()) << "curl is needed";
    ProxyProcess proxy("[Global]\nEnable = TRUE\nColour = blue\n");
    ASSERT_TRUE(proxy.ready()) << proxy.Output();
    const std::string start = proxy.home().path() + "/default.cfg";
    EXPECT_TRUE(proxy.WaitForOutput(start + ":3: [Global] Colour: unknown key, ignored\n")) << proxy.Output();
    EXPECT_TRUE(
        proxy.WaitForOutput("1 mistake in " + start + "; sievomat --check " + start + " lists them\n"))
        << proxy.Output();

    const std::string other = proxy.home().Write("other.cfg", "[Patterns]\nName = \"Typo\"\nActve = TRUE\n"
                                                              "Match = \"<blink>\"\n\nName = \"Empty\"\n\n");
    test::TempDir tmp;
    const Fetched page = test::ConfirmedLoad(proxy.ProxyUrl(), "http://load//other.cfg", tmp);
    EXPECT_NE(page.body.find("New Config Loaded"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("2 records were dropped or not read as written (see the log); "
                             "<code>sievomat --check</code> with this file names each with its line."),
              std::string::npos)
        << page.body;
    EXPECT_TRUE(proxy.WaitForOutput(other + ":3: [Patterns]: unknown key Actve, ignored\n"))
        << proxy.Output();
    EXPECT_TRUE(proxy.WaitForOutput(other + ":6: [Patterns] Empty: no Match, the record is dropped\n"))
        << proxy.Output();
    EXPECT_TRUE(proxy.StoppedCleanly());
}

} // namespace
} // namespace sievo
