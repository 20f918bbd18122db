/*
 * Checks how FindProgramFolder picks the program's folder and how ProgramPath maps stored paths
 * into it. Each search gets four strings: a requested folder, the executable's folder, the XDG
 * configuration folder and the home folder. Temporary folders take their place, so the tests can
 * look at the returned path and at the files made on disk. A search gives 1 and a path ending in a
 * slash, or 0 when no folder can be used.
 */
#include "platform/program_folder.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace sievo {
namespace {

using test::ReadFile;
using test::TempDir;

TEST(ProgramFolder, HomeOptionWinsAndMustExist) {
    TempDir home, exe;
    // With default.cfg here the executable's folder would qualify too, so the result shows that
    // the requested folder goes first.
    exe.Write("default.cfg", "");
    std::string folder, err;
    ASSERT_EQ(FindProgramFolder({home.path(), exe.slash(), "", ""}, &folder, &err), 1) << err;
    EXPECT_EQ(folder, home.slash());

    // A bad requested folder is an error: the search does not fall back to the executable's
    // folder, though that one would do.
    EXPECT_EQ(FindProgramFolder({home.path() + "/missing", exe.slash(), "", ""}, &folder, &err), 0);
    EXPECT_NE(err.find("missing"), std::string::npos);
    std::string file = home.Write("plain", "x");
    EXPECT_EQ(FindProgramFolder({file, exe.slash(), "", ""}, &folder, &err), 0);
}

TEST(ProgramFolder, ExecutableFolderWhenItHoldsTheDefaultConfiguration) {
    TempDir exe, xdg;
    exe.Write("default.cfg", "");
    std::string folder, err;
    ASSERT_EQ(FindProgramFolder({"", exe.slash(), xdg.path(), ""}, &folder, &err), 1) << err;
    EXPECT_EQ(folder, exe.slash());
}

TEST(ProgramFolder, UserConfigFolderIsCreatedAndSeededFromInstalledData) {
    TempDir prefix, xdg;
    prefix.Write("bin/sievomat", "");
    prefix.Write("share/sievomat/default.cfg", "## installed\n");
    prefix.Write("share/sievomat/html/Errors.css", "css");
    // bin/ holds no default.cfg, so the search goes on to the XDG folder; the data to copy lies in
    // ../share/sievomat, seen from here.
    std::string exe = prefix.slash() + "bin/";
    std::string folder, err;
    ASSERT_EQ(FindProgramFolder({"", exe, xdg.path(), ""}, &folder, &err), 1) << err;
    EXPECT_EQ(folder, xdg.slash() + "sievomat/");
    EXPECT_EQ(ReadFile(folder + "default.cfg"), "## installed\n");
    EXPECT_EQ(ReadFile(folder + "html/Errors.css"), "css");
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The user's own edits survive the next start.
    std::ofstream(folder + "default.cfg") << "## mine\n";
    ASSERT_EQ(FindProgramFolder({"", exe, xdg.path(), ""}, &folder, &err), 1);
    EXPECT_EQ(ReadFile(folder + "default.cfg"), "## mine\n");
}

TEST(ProgramFolder, FallsBackToDotConfigUnderHome) {
    TempDir home, exe;
    std::string folder, err;
    ASSERT_EQ(FindProgramFolder({"", exe.slash(), "", home.path()}, &folder, &err), 1) << err;
    EXPECT_EQ(folder, home.slash() + ".config/sievomat/");
    // A relative XDG_CONFIG_HOME is ignored, as the base directory rules say.
    ASSERT_EQ(FindProgramFolder({"", exe.slash(), "relative", home.path()}, &folder, &err), 1);
    EXPECT_EQ(folder, home.slash() + ".config/sievomat/");
    // Without an XDG folder or a home there is no place left to create one.
    EXPECT_EQ(FindProgramFolder({"", exe.slash(), "", ""}, &folder, &err), 0);
}

TEST(ProgramPath, DotDotAndEitherSeparatorMeanInsideTheProgramFolder) {
    SetProgramFolder("/opt/sievo");
    struct {
        const char* stored;
        const char* path;
    } cases[] = {
        {"..\\html\\Errors.css", "/opt/sievo/html/Errors.css"},
        {"../html/Errors.css", "/opt/sievo/html/Errors.css"},
        {"..\\certs.pem", "/opt/sievo/certs.pem"},
        {"..\\", "/opt/sievo/"},
        {"/etc/ssl/certs.pem", "/etc/ssl/certs.pem"},
        {"..x\\y", "..x\\y"},
        {"..", ".."},
        {"lists\\ads.txt", "lists\\ads.txt"},
        {"", ""},
    };
    // Only a leading ".." followed by a separator is replaced, and only then do later backslashes
    // become slashes: "lists\ads.txt" comes back unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(ProgramPath(c.stored), c.path) << c.stored;
}

} // namespace
} // namespace sievo
