/*
 * Calls RunAutoRun with a real script or a URL as the entry and checks what was started, opened or
 * left alone. The fixture points state.AutoRun at a script that records its arguments; a test sets
 * CmdArg and WinFlags, and RunAndCollect then starts the script, waits for its end and reads the
 * record. RecordingUi takes the place of the desktop: it supplies the Ctrl key state and lists
 * what was opened.
 */
#include "startup/auto_run.h"

#include "support/recording_ui.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

namespace sievo {
namespace {

using test::ReadFile;
using test::RecordingUi;
using test::TempDir;
using test::UiScope;

class AutoRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A program that writes each of its arguments on a line of its own.
        program =
            dir.Write("prog.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.out\"\n");
        // A script can be executed by its own path only with the execute bit set.
        chmod(program.c_str(), 0700);
        state = AppState{};
        state.AutoRun = program;
    }
    std::string RunAndCollect() {
        RunAutoRun(state);
        if (state.AutoRunPid <= 0) return "<not started>";
        int status = 0;
        // The record is complete only once the child has exited, so the wait comes before the
        // read.
        waitpid(state.AutoRunPid, &status, 0);
        return ReadFile(program + ".out");
    }

    TempDir dir;
    std::string program;
    AppState state;
    RecordingUi ui;
    // Declared after ui, so it is destroyed first and does not outlive the object it points to.
    UiScope scope{&ui};
};

TEST_F(AutoRunTest, ProgramGetsThePendingArgumentAsOneArgumentWithoutAShell) {
    std::string marker = dir.slash() + "pwned";
    // A shell would end the argument at the quote, run touch and expand $HOME. Passed on as one
    // argument, the text comes back unchanged on a single line and the marker file is not created.
    state.CmdArg = "my page.htm\"; touch " + marker + "; echo \"$HOME";
    state.WinFlags = kWinArgPending;
    EXPECT_EQ(RunAndCollect(), state.CmdArg + "\n");
    EXPECT_EQ(state.WinFlags & kWinArgPending, 0u);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(ui.Opened().empty());
}

TEST_F(AutoRunTest, ProgramWithoutPendingArgumentGetsNone) {
    state.CmdArg = "page.htm";
    // The flag decides, not the text: without kWinArgPending the script's loop has nothing to
    // print and leaves an empty file.
    EXPECT_EQ(RunAndCollect(), "");
}

TEST_F(AutoRunTest, CtrlHeldSuppressesEvenAPendingArgument) {
    ui.ctrl_held = true;
    state.WinFlags = kWinArgPending;
    state.CmdArg = "page.htm";
    RunAutoRun(state);
    EXPECT_EQ(state.AutoRunPid, 0);
    // A suppressed run must not use up the argument; it stays pending.
    EXPECT_EQ(state.WinFlags, kWinArgPending);
    EXPECT_TRUE(ui.Opened().empty());
}

TEST_F(AutoRunTest, UrlIsOpenedAsADocumentWithoutTheArgument) {
    state.AutoRun = "http://example.invalid/start";
    state.CmdArg = "page.htm";
    state.WinFlags = kWinArgPending;
    RunAutoRun(state);
    EXPECT_EQ(state.AutoRunPid, 0);
    ASSERT_EQ(ui.Opened().size(), 1u);
    EXPECT_EQ(ui.Opened()[0], "http://example.invalid/start");
}

TEST_F(AutoRunTest, NothingWithoutAutoRun) {
    state.AutoRun.clear();
    RunAutoRun(state);
    EXPECT_EQ(state.AutoRunPid, 0);
    EXPECT_TRUE(ui.Opened().empty());
}

TEST_F(AutoRunTest, RunningProgramIsRaisedNotStartedAgain) {
    // exec puts sleep in the place of the shell under the same pid, so the pid kept in state is
    // the sleeping program itself.
    std::string sleeper = dir.Write("sleeper.sh", "#!/bin/sh\nexec sleep 30\n");
    chmod(sleeper.c_str(), 0700);
    state.AutoRun = sleeper;
    RunAutoRun(state);
    pid_t first = state.AutoRunPid;
    ASSERT_GT(first, 0);
    RunAutoRun(state);
    EXPECT_EQ(state.AutoRunPid, first);
    ui.ProgramClose(first);
    waitpid(first, nullptr, 0);
}

} // namespace
} // namespace sievo
