/*
 * Checks the user interface used when there is no desktop: prompts get a preset answer, and status
 * lines and messages go to stderr. The first tests drive HeadlessUi directly and read its output
 * through StderrCapture, which points descriptor 2 at a temporary file until Stop is called. The
 * last two go through the free functions ShellOpen and ExceptBox, with a RecordingUi in place for
 * the length of a UiScope, and look at what reached it.
 */
#include "platform/ui_headless.h"

#include "platform/ui_seam.h"
#include "support/recording_ui.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace sievo {
namespace {

// Collects what is written to stderr during its lifetime.
class StderrCapture {
public:
    StderrCapture() {
        // Text buffered earlier must go to the real stderr, or it would turn up in the captured
        // file.
        fflush(stderr);
        saved_ = dup(2);
        int fd = open(file_.slash().append("err").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        dup2(fd, 2);
        // Descriptor 2 now refers to the same open file, so this one is no longer needed.
        close(fd);
    }
    ~StderrCapture() { Stop(); }
    std::string Stop() {
        // Stop runs twice when a test calls it, once more from the destructor; -1 marks stderr as
        // already restored.
        if (saved_ >= 0) {
            // The flush has to come before the switch back, while descriptor 2 still leads to the
            // file.
            fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
        return test::ReadFile(file_.slash() + "err");
    }

private:
    test::TempDir file_;
    int saved_ = -1;
};

TEST(HeadlessUi, PromptsShowTheirTitleAndTakeTheCautiousAnswer) {
    HeadlessUi ui;
    StderrCapture cap;
    // The 1 after the buttons is the index of the answer to take when no one can be asked, here
    // "No".
    UiPrompt p{"The Sievomat Asks...", "Allow this?\nReally?", MsgIcon::Question, {"Yes", "No"}, 1, {}, {}};
    EXPECT_EQ(ui.MessageBox(p), 1);
    UiPrompt box{kAppErrorTitle, "Can't open listener socket", MsgIcon::Warning, {}, 0, {}, {}};
    EXPECT_EQ(ui.MessageBox(box), 0);
    std::string err = cap.Stop();
    EXPECT_NE(err.find("[The Sievomat Asks...] Allow this?\n    Really?"), std::string::npos) << err;
    EXPECT_NE(err.find("\"No\""), std::string::npos) << err;
    EXPECT_NE(err.find("[Sievomat Application Error] Can't open listener socket"), std::string::npos) << err;
}

TEST(HeadlessUi, AutomaticAnswersAreRecordedInTheLog) {
    // The log callback captures nothing, so the lines need static storage; clearing it keeps a
    // repeated run from seeing old ones.
    static std::vector<std::string> logged;
    logged.clear();
    HeadlessUi ui;
    ui.SetAnswerLog([](const char* line) { logged.emplace_back(line); });
    StderrCapture cap;
    UiPrompt p{"Add URL", "Add it to the list?", MsgIcon::Question, {"Allow for session", "Deny"}, 1, {}, {}};
    EXPECT_EQ(ui.MessageBox(p), 1);
    UiPrompt info{"The Sievomat Says...", "hello", MsgIcon::Info, {}, 0, {}, {}};
    ui.MessageBox(info);
    // Only the prompt with buttons leaves a line; the plain message had no choice to record.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "wAdd URL: answered \"Deny\" (no one to ask)");
}

TEST(HeadlessUi, StatusLineEchoLeavesOutTheConnectionCount) {
    StderrCapture cap;
    HeadlessUi quiet(false), echo(true);
    // No window exists yet, so this line is not echoed, even with echo on.
    echo.MainStatus("before the window", kStatusGreen);
    EXPECT_TRUE(quiet.CreateMainWindow());
    EXPECT_TRUE(echo.CreateMainWindow());
    quiet.MainStatus("quiet line", kStatusGreen);
    echo.MainStatus("--- waiting for connections on 8080 ---", kStatusGreen);
    echo.MainStatus("Active connections: 03", kStatusGreen);
    std::string err = cap.Stop();
    // The exact comparison also proves that the early line, the quiet object's line and the
    // connection count stayed out.
    EXPECT_EQ(err, "--- waiting for connections on 8080 ---\n");
    EXPECT_EQ(echo.LastStatus(), "Active connections: 03");
}

TEST(HeadlessUi, ClipboardKeepsText) {
    HeadlessUi ui;
    EXPECT_EQ(ui.ClipboardGet(), "");
    EXPECT_EQ(ui.ClipboardSet("line one\r\nline two"), 1);
    EXPECT_EQ(ui.ClipboardGet(), "line one\r\nline two");
}

TEST(ShellOpen, OpensNamesButNeverExistingFilesOrOptionLikeNames) {
    test::RecordingUi ui;
    test::UiScope scope(&ui);
    test::TempDir dir;
    std::string file = dir.Write("prog", "");
    EXPECT_EQ(ShellOpen(file), 0);
    EXPECT_EQ(ShellOpen(""), 0);
    EXPECT_EQ(ShellOpen("--help"), 0);
    EXPECT_EQ(ShellOpen("http://example.invalid/"), 1);
    // The three refused names never reached the interface; the only entry is the accepted one.
    ASSERT_EQ(ui.Opened().size(), 1u);
    EXPECT_EQ(ui.Opened()[0], "http://example.invalid/");
}

TEST(ExceptBox, FormatsCodeAndTags) {
    test::RecordingUi ui;
    test::UiScope scope(&ui);
    // The code appears as eight uppercase hex digits, and the two tags are joined by "::" on a
    // second line.
    ExceptBox("SockRead", "recv()", 0xC0000005u);
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_EQ(ui.Boxes()[0].title, kAppErrorTitle);
    EXPECT_EQ(ui.Boxes()[0].text, "Exception [C0000005] raised in...\n SockRead::recv()");
    EXPECT_EQ(ui.Boxes()[0].icon, MsgIcon::Warning);
}

} // namespace
} // namespace sievo
