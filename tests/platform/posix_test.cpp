/*
 * Runs the platform helpers against the real system: child processes through /bin/sh, files in
 * temporary folders, a real thread and the process's own descriptor limit. Results are mostly read
 * back by other means, such as files the child wrote or getrlimit, and not just taken from return
 * values. The tests share no fixture, but the descriptor limit belongs to the whole process, so
 * its test sets the old one again at the end.
 */
#include "platform/posix.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace sievo {
namespace {

using test::ReadFile;
using test::TempDir;

TEST(SpawnProcess, PassesArgumentsVerbatimAndNoDescriptorsOfOurs) {
    TempDir dir;
    int leak = open(dir.Write("open-file", "x").c_str(), O_RDONLY); // not close-on-exec
    ASSERT_GE(leak, 3);
    std::string out = dir.slash() + "out";
    // The shell prints each argument followed by a bar, so the empty last one shows as the second
    // bar of "||". The listing shows which descriptors the child inherited.
    std::string script = "printf '%s|' \"$@\" > " + out + "; ls /proc/self/fd > " + out + ".fds";
    pid_t pid = SpawnProcess({"/bin/sh", "-c", script, "sh", "a b", "$(id)", "; rm -rf /", ""}, false);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(out), "a b|$(id)|; rm -rf /||");
    std::string fds = ReadFile(out + ".fds");
    EXPECT_EQ(fds.find(std::to_string(leak) + "\n"), std::string::npos) << fds;
    close(leak);
}

TEST(SpawnProcess, MissingProgramFails) {
    EXPECT_EQ(SpawnProcess({"/no/such/program"}, false), -1);
    EXPECT_EQ(SpawnProcess({"no-such-program-sievomat"}, true), -1);
    EXPECT_EQ(SpawnProcess({}, true), -1);
}

TEST(Files, CopyTreeKeepsWhatIsThere) {
    TempDir from, to;
    from.Write("a.cfg", "new");
    from.Write("html/x.css", "css");
    to.Write("a.cfg", "mine");
    ASSERT_EQ(CopyTree(from.path(), to.path()), 1);
    EXPECT_EQ(ReadFile(to.slash() + "a.cfg"), "mine");
    EXPECT_EQ(ReadFile(to.slash() + "html/x.css"), "css");
}

TEST(Files, SizeTimeExistsDelete) {
    TempDir dir;
    std::string f = dir.Write("f", "12345");
    EXPECT_TRUE(FileExists(f));
    EXPECT_FALSE(FileExists(dir.path())); // a folder is not a file
    EXPECT_TRUE(DirExists(dir.path()));
    EXPECT_EQ(FileSize(f), 5);
    EXPECT_GT(FileModTime(f), 0);
    EXPECT_EQ(FileDelete(f), 1);
    EXPECT_EQ(FileSize(f), -1);
    EXPECT_EQ(FileModTime(f), -1);
    EXPECT_EQ(FileDelete(f), 0);
}

TEST(Threads, ThreadStartRunsWithASmallStackRequest) {
    std::atomic<int> ran{0};
    ASSERT_EQ(ThreadStart([&] { ran = 1; }, 16384), 1);
    for (int i = 0; i < 500 && !ran; ++i)
        SleepMs(2);
    EXPECT_EQ(ran.load(), 1);
}

TEST(OpenFileLimit, RaisedTowardsTheHardLimitAndNeverLowered) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 300) GTEST_SKIP() << "hard limit below 300";
    // The smaller of kOpenFileWant and the hard limit, with RLIM_INFINITY counted as larger than
    // both.
    const uint64_t want =
        before.rlim_max == RLIM_INFINITY || before.rlim_max > kOpenFileWant ? kOpenFileWant : before.rlim_max;
    struct Case {
        rlim_t soft;
        uint64_t after;
    };
    std::vector<Case> cases = {{256, want}, {static_cast<rlim_t>(want), want}};
    if (before.rlim_max == RLIM_INFINITY || before.rlim_max > kOpenFileWant + 1)
        cases.push_back({static_cast<rlim_t>(kOpenFileWant + 1), kOpenFileWant + 1});
    for (const Case& c : cases) {
        // Only the soft value changes: a process without privileges could not raise a lowered hard
        // limit again, and the later cases need it.
        rlimit lowered = before;
        lowered.rlim_cur = c.soft;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        EXPECT_EQ(RaiseOpenFileLimit(), c.after) << "soft " << c.soft;
        rlimit now{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
        EXPECT_EQ(now.rlim_cur, c.after);
        EXPECT_EQ(now.rlim_max, before.rlim_max);
    }
    (void)setrlimit(RLIMIT_NOFILE, &before); // setup
}

} // namespace
} // namespace sievo
