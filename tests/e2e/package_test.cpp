// The program as an install puts it on a machine: `cmake --install` into a prefix (the files,
// the manual page, the user unit, a first and a second start), and the Debian package built,
// installed with apt-get, started and removed again (as root with dpkg only).

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace sievo {
namespace {

namespace fs = std::filesystem;
using test::RunTool;
using test::TempDir;

// Takes the build through the ways it reaches a user's machine and runs what arrives there. Two
// tests install into a temporary prefix with cmake: one checks the files, the unit and the manual,
// the other starts the program twice against a temporary home. The third builds a Debian package
// and installs it into the real system, so it skips itself unless it is root, has the tools and
// finds no program installed. Shell() carries out the command lines and passes paths as positional
// parameters, so they need no quoting inside the script. This constant is the build tree that
// cmake and cpack work from.
const std::string kBuildDir = std::string(SIEVOMAT_BIN_DIR) + "/..";

// "sh -c" with the words after it as $1...
test::ToolResult Shell(const std::string& script, std::vector<std::string> args = {},
                       int timeout_ms = 120000) {
    // The word "sh" fills $0, so the first argument becomes $1. The redirection is appended to the
    // script's text and so belongs to its last command.
    std::vector<std::string> argv{"/bin/sh", "-c", script + " 2>&1", "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv, timeout_ms);
}

// Every option the program's usage text names.
std::set<std::string> UsageOptions() {
    const std::string usage = RunTool({std::string(SIEVOMAT_BIN_DIR) + "/sievomat", "--help"}).output;
    std::set<std::string> options;
    // Stops at the first character that is neither a small letter nor a hyphen, so "--log=full"
    // counts as "--log". The set drops repeats.
    const std::regex option("--[a-z-]+");
    for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it)
        options.insert(it->str());
    return options;
}

// The manual page as man shows it, with the hyphens it may print as Unicode ones made plain.
std::string RenderedManual(const std::string& page) {
    // The wide page keeps lines from being broken often, and col -b removes the backspace
    // sequences used for bold and underline, which would split the words searched for.
    std::string text = Shell("MANWIDTH=200 man -l \"$1\" | col -b", {page}).output;
    // These three bytes are the UTF-8 form of the Unicode hyphen U+2010. Left in, a search for an
    // option such as "--headless" could miss it.
    for (std::size_t at; (at = text.find("\xe2\x80\x90")) != std::string::npos;)
        text.replace(at, 3, "-");
    return text;
}

TEST(PackageE2E, AnInstallPutsEveryFileInItsPlaceAndTheManualCoversEveryOption) {
    TempDir prefix;
    const test::ToolResult install =
        Shell("cmake --install \"$1\" --prefix \"$2\"", {kBuildDir, prefix.path()});
    ASSERT_EQ(install.exit, 0) << install.output;
    const std::string p = prefix.path();
    for (const char* file :
         {"/bin/sievomat", "/share/sievomat/default.cfg", "/share/sievomat/help/Contents.html",
          "/share/sievomat/html/killed.html", "/share/sievomat/lists/ads.txt",
          "/share/applications/sievomat.desktop", "/share/icons/hicolor/scalable/apps/sievomat.svg",
          "/share/man/man1/sievomat.1", "/share/systemd/user/sievomat.service"})
        EXPECT_TRUE(fs::is_regular_file(p + file)) << file;
    EXPECT_FALSE(fs::exists(p + "/share/sievomat/desktop"));

    const std::string unit = test::ReadFile(p + "/share/systemd/user/sievomat.service");
    // The unit must name the prefix chosen at install time. The newline in the search makes sure
    // that no further argument follows.
    EXPECT_NE(unit.find("ExecStart=" + p + "/bin/sievomat --headless\n"), std::string::npos) << unit;
    if (!test::FindTool({"/usr/bin/systemd-analyze"}).empty()) {
        // The verification also looks up manual pages that a unit refers to, so MANPATH leads it
        // to the page in the prefix.
        const test::ToolResult verify = Shell("MANPATH=\"$1\" systemd-analyze verify \"$2\"",
                                              {p + "/share/man", p + "/share/systemd/user/sievomat.service"});
        EXPECT_EQ(verify.exit, 0) << verify.output;
    }
    // The skip leaves the test at once, so it stands behind the checks that do not need man.
    if (test::FindTool({"/usr/bin/man"}).empty()) GTEST_SKIP() << "man is missing";
    const std::string manual = RenderedManual(p + "/share/man/man1/sievomat.1");
    EXPECT_NE(manual.find("SIEVOMAT(1)"), std::string::npos) << manual;
    for (const std::string& option : UsageOptions())
        EXPECT_NE(manual.find(option), std::string::npos) << option << " is not in the manual";
    for (const char* file : {"default.cfg", "certs.pem", "proxcert.pem", "~/.config/sievomat/"})
        EXPECT_NE(manual.find(file), std::string::npos) << file;
}

TEST(PackageE2E, AnInstalledProgramKeepsTheUsersFilesAndAddsWhatAnUpgradeBrought) {
    TempDir prefix, home, run;
    ASSERT_EQ(Shell("cmake --install \"$1\" --prefix \"$2\"", {kBuildDir, prefix.path()}).exit, 0);
    const std::string bin = prefix.path() + "/bin/sievomat";
    const std::string folder = home.path() + "/.config/sievomat/";
    // With XDG_CONFIG_HOME removed, the settings folder follows from HOME, which makes it the path
    // in folder. The bare file name is expected to be looked up there, as the output check after
    // the first start shows.
    auto start = [&] {
        return RunTool({"/usr/bin/env", "-u", "XDG_CONFIG_HOME", "HOME=" + home.path(),
                        "XDG_RUNTIME_DIR=" + run.path(), bin, "--check", "default.cfg"});
    };
    const test::ToolResult first = start();
    EXPECT_EQ(first.exit, 0) << first.output;
    // Fatal, because the later steps edit the folder that this first start has to create.
    ASSERT_TRUE(fs::is_regular_file(folder + "default.cfg")) << first.output;
    EXPECT_NE(first.output.find(folder + "default.cfg: "), std::string::npos) << first.output;

    // The user's changes stay; a page the new version ships (gone here) comes in.
    home.Write(".config/sievomat/default.cfg", "[Global]\nPort = 9123\n");
    home.Write(".config/sievomat/lists/mine.txt", "my.example/\n");
    fs::remove(folder + "help/Welcome.html");
    // The second start meets a changed file, an added file and a missing one. It has to leave the
    // first two byte for byte and bring back the third.
    EXPECT_EQ(start().exit, 0);
    EXPECT_EQ(test::ReadFile(folder + "default.cfg"), "[Global]\nPort = 9123\n");
    EXPECT_EQ(test::ReadFile(folder + "lists/mine.txt"), "my.example/\n");
    EXPECT_TRUE(fs::is_regular_file(folder + "help/Welcome.html"));
}

TEST(PackageE2E, TheDebianPackageInstallsRunsAndIsRemoved) {
    if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
    if (test::FindTool({"/usr/bin/dpkg"}).empty() || test::FindTool({"/usr/bin/apt-get"}).empty())
        GTEST_SKIP() << "dpkg or apt-get is missing";
    // The test removes the package at its end, so it must not run over a copy that somebody uses.
    if (fs::exists("/usr/bin/sievomat")) GTEST_SKIP() << "a sievomat is installed already";
    TempDir out;
    // cpack reads its configuration from the current directory, hence the cd; -B sends the results
    // to the temporary folder.
    const test::ToolResult pack = Shell("cd \"$1\" && cpack -G DEB -B \"$2\"", {kBuildDir, out.path()});
    ASSERT_EQ(pack.exit, 0) << pack.output;
    std::string deb;
    // The package is found by its extension, so its name may change with version or architecture.
    for (const auto& e : fs::directory_iterator(out.path()))
        if (e.path().extension() == ".deb") deb = e.path().string();
    ASSERT_FALSE(deb.empty()) << pack.output;
    const std::string depends = Shell("dpkg-deb -f \"$1\" Depends", {deb}).output;
    for (const char* dep : {"libssl3", "zlib1g", "libstdc++6", "ca-certificates", "media-types"})
        EXPECT_NE(depends.find(dep), std::string::npos) << dep << " in " << depends;

    // Other work on the machine may hold the package database for a while.
    const std::string apt = "apt-get -o DPkg::Lock::Timeout=300 -y ";
    // apt-get may wait 300 seconds for the lock, so the time-out of 400 seconds leaves 100 for the
    // work itself.
    const test::ToolResult installed = Shell(apt + "install \"$1\"", {deb}, 400000);
    ASSERT_EQ(installed.exit, 0) << installed.output;
    // From here to the removal the checks are not fatal, so a failure still lets the package be
    // removed.
    EXPECT_EQ(RunTool({"/usr/bin/sievomat", "--version"}).output, "sievomat 0.1.0\n");
    // Here man gets a name instead of a path, so the page must be found where the system looks.
    // With cat as the pager, nothing waits for a key.
    EXPECT_NE(Shell("MANWIDTH=100 man -P cat sievomat").output.find("a personal filtering web proxy"),
              std::string::npos);
    EXPECT_EQ(Shell("systemd-analyze verify /usr/share/systemd/user/sievomat.service").exit, 0);
    EXPECT_TRUE(fs::is_regular_file("/usr/share/applications/sievomat.desktop"));

    const test::ToolResult removed = Shell(apt + "remove sievomat", {}, 400000);
    EXPECT_EQ(removed.exit, 0) << removed.output;
    EXPECT_FALSE(fs::exists("/usr/bin/sievomat"));
}

} // namespace
} // namespace sievo
