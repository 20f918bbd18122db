/*
 * Checks IsConfigArg on a table of arguments: its answer, and the text it leaves in the string
 * passed to it.
 */
#include "startup/auto_run.h"

#include <gtest/gtest.h>

namespace sievo {
namespace {

struct ArgCase {
    const char* arg;
    bool config;
    // What the argument must hold after the call, whether or not it names a config.
    const char* unquoted;
};

TEST(IsConfigArg, DecidesByExtensionAfterUnquoting) {
    const ArgCase cases[] = {
        {"my.cfg", true, "my.cfg"},
        {"MY.CFG", true, "MY.CFG"},
        {"filters.svmat", true, "filters.svmat"},
        {"Filters.SvMaT", true, "Filters.SvMaT"},
        {"\"/home/me/My Configs/work.cfg\"", true, "/home/me/My Configs/work.cfg"},
        {"\"page.htm\"", false, "page.htm"},
        {"page.htm", false, "page.htm"},
        {"", false, ""},
        {"noextension", false, "noextension"},
        {"bare.", false, "bare."},
        {"a.cfg.bak", false, "a.cfg.bak"},
        {"dir.cfg/file", false, "dir.cfg/file"},
        {".cfg", true, ".cfg"},
        {"x.cfgx", false, "x.cfgx"},
        {"x.svm", false, "x.svm"},
        {"\"only-leading.cfg", true, "\"only-leading.cfg"}, // no pair to remove
        {"\"\"", false, ""},
        {"\"\"a.cfg\"\"", false, "\"a.cfg\""},
    };
    for (const auto& c : cases) {
        // IsConfigArg changes its argument, so each case gets a copy to check afterwards. Just one
        // outer pair of quotes goes: ""a.cfg"" becomes "a.cfg" with quotes, whose ending is then
        // not .cfg.
        std::string arg = c.arg;
        EXPECT_EQ(IsConfigArg(arg), c.config) << c.arg;
        EXPECT_EQ(arg, c.unquoted) << c.arg;
    }
}

} // namespace
} // namespace sievo
