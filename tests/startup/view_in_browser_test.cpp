/*
 * Checks the http address that LocalFileViewUrl builds from a file path and a prefix.
 */
#include "startup/view_in_browser.h"

#include <gtest/gtest.h>

namespace sievo {
namespace {

TEST(ViewInBrowser, TheFileCommandUrlOfAPath) {
    // The path keeps its leading slash, hence the double one after the host. A space becomes %20
    // and & becomes %26; the prefix goes before the host name.
    const struct {
        const char* path;
        const char* prefix;
        const char* url;
    } cases[] = {
        {"/home/u/a.htm", "", "http://file//home/u/a.htm"},
        {"/home/u/My Pages/a&b.htm", "", "http://file//home/u/My%20Pages/a%26b.htm"},
        {"/home/u/a.htm", "sv.", "http://sv.file//home/u/a.htm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalFileViewUrl(c.path, c.prefix), c.url) << c.path;
}

} // namespace
} // namespace sievo
