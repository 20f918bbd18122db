// The build puts data/ beside the program; a file the user changed there (a saved
// default.cfg, a grown lists/mine.txt) must survive the next build.

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace sievo {
namespace {

using test::ReadFile;
using test::TempDir;

int CopyData(const TempDir& src, const TempDir& dst, const TempDir& shipped) {
    std::string cmd = "cmake -DSRC='" + src.path() + "' -DDST='" + dst.path() + "' -DSHIPPED='" +
                      shipped.path() + "' -P '" + SIEVOMAT_SOURCE_DIR +
                      "/scripts/copy_data.cmake' >/dev/null";
    return std::system(cmd.c_str());
}

TEST(CopyData, UpdatesShippedFilesAndKeepsTheUsersChanges) {
    TempDir src, dst, shipped;
    src.Write("default.cfg", "shipped 1\n");
    src.Write("lists/mine.txt", "# mine\n");
    src.Write("help/a.html", "help 1\n");
    ASSERT_EQ(CopyData(src, dst, shipped), 0);
    EXPECT_EQ(ReadFile(dst.path() + "/default.cfg"), "shipped 1\n");
    EXPECT_EQ(ReadFile(dst.path() + "/lists/mine.txt"), "# mine\n");

    dst.Write("default.cfg", "saved by the user\n");
    dst.Write("lists/mine.txt", "# mine\nads.example.invalid\n");
    src.Write("default.cfg", "shipped 2\n");
    src.Write("help/a.html", "help 2\n");
    src.Write("help/b.html", "new page\n");
    ASSERT_EQ(CopyData(src, dst, shipped), 0);
    EXPECT_EQ(ReadFile(dst.path() + "/default.cfg"), "saved by the user\n");
    EXPECT_EQ(ReadFile(dst.path() + "/lists/mine.txt"), "# mine\nads.example.invalid\n");
    EXPECT_EQ(ReadFile(dst.path() + "/help/a.html"), "help 2\n");
    EXPECT_EQ(ReadFile(dst.path() + "/help/b.html"), "new page\n");

    // Once the user's file is the shipped one again, it follows the shipped one.
    dst.Write("default.cfg", "shipped 2\n");
    src.Write("default.cfg", "shipped 3\n");
    ASSERT_EQ(CopyData(src, dst, shipped), 0);
    EXPECT_EQ(ReadFile(dst.path() + "/default.cfg"), "shipped 3\n");
}

} // namespace
} // namespace sievo
