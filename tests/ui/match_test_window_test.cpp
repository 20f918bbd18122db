// The match test window: what it shows, one window at a time, and runs on a worker thread
// that can prompt while the window stays responsive.
#include "ui_fixture.h"

#include "ui/filter_editors.h"
#include "ui/match_test_window.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace sievo::test {
namespace {

// Drives a match test window through its child widgets, found by object name, the way a user
// would. The fixture owns the four editor fields and Open hands the window pointers to them, so
// TearDown has to close the window before these members go away. A click only starts a run on the
// worker; a test must wait for Running() to turn false before it reads Result.
class MatchTestWindowTest : public QtFixture {
protected:
    void TearDown() override {
        MatchTestClose();
        QtFixture::TearDown();
    }
    MatchTestWindow* Open(const char* expression, const char* replacement, const char* sample) {
        expr.setText(expression);
        repl.setPlainText(replacement);
        MatchTestWindow* w = MatchTestOpen({&expr, &repl, &bounds, &limit}, "Bold");
        w->findChild<QPlainTextEdit*>("c1092")->setPlainText(sample);
        return w;
    }
    static QString Result(MatchTestWindow* w) {
        return w->findChild<QPlainTextEdit*>("c1093")->toPlainText();
    }
    QLineEdit expr, bounds, limit{"4096"};
    QPlainTextEdit repl;
};

TEST_F(MatchTestWindowTest, TestShowsTheFilteredSampleAndReopeningKeepsTheWindow) {
    MatchTestWindow* w = Open("b", "X", "abcb");
    EXPECT_EQ(w->windowTitle(), "Testing: Bold");
    EXPECT_EQ(Result(w), kMatchTestResultHint);
    w->findChild<QPushButton*>("c1094")->click();
    ASSERT_TRUE(WaitUntil([&] { return !w->Running(); }));
    // Both occurrences of b are replaced and the rest is kept, so "abcb" becomes "aXcX".
    EXPECT_EQ(Result(w), "aXcX");
    // While a window is open, a second call returns that same window and ignores the title it is
    // given.
    EXPECT_EQ(MatchTestOpen({&expr, nullptr, nullptr, nullptr}, "Other"), w);
    EXPECT_EQ(w->windowTitle(), "Testing: Bold");
    // The sample outlives the window.
    MatchTestClose();
    // The close may take a turn of the event loop to finish. Opening before this turns null could
    // hand back the old window, and the checks below would prove nothing.
    ASSERT_TRUE(WaitUntil([] { return MatchTestCurrent() == nullptr; }));
    MatchTestWindow* again = MatchTestOpen({&expr, nullptr, nullptr, nullptr}, "");
    EXPECT_EQ(again->windowTitle(), kMatchTestUntitled);
    EXPECT_EQ(again->findChild<QPlainTextEdit*>("c1092")->toPlainText(), "abcb");
}

TEST_F(MatchTestWindowTest, AnAlertInAProfileWaitsOnTheWorkerWhileTheWindowResponds) {
    // The sample holds one match, so a single OK is enough to let the run finish.
    MatchTestWindow* w = Open("a$ALERT(hello)", "A", "a");
    w->findChild<QPushButton*>("c1095")->click();
    PromptDialog* alert = WaitForPrompt();
    ASSERT_NE(alert, nullptr); // shown while this (the UI) thread keeps running
    EXPECT_TRUE(w->Running());
    // The run buttons are locked for the length of a run, so a second run cannot start over the
    // first.
    EXPECT_FALSE(w->findChild<QPushButton*>("c1094")->isEnabled());
    ButtonOf(alert, "OK")->click();
    ASSERT_TRUE(WaitUntil([&] { return !w->Running(); }));
    EXPECT_TRUE(Result(w).contains("Successful Matches: 1")) << Result(w).toStdString(); // one repetition
    EXPECT_TRUE(w->findChild<QPushButton*>("c1095")->isEnabled());
}

TEST_F(MatchTestWindowTest, ASyntaxErrorShowsTheMessageAndClosesTheWindow) {
    // The unclosed parenthesis is the syntax error.
    MatchTestWindow* w = Open("(b", "", "abc");
    // The box opens later, from the run's report: look for it without waiting inside a timer.
    QString seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (PromptDialog* p = OpenPrompt(kMatchTestErrorTitle)) {
            // Stopped before the click, so that no later tick finds the box again and adds its
            // text to seen twice.
            poll.stop();
            for (QLabel* l : p->findChildren<QLabel*>())
                seen += l->text();
            ButtonOf(p, "OK")->click();
        }
    });
    poll.start(5);
    w->findChild<QPushButton*>("c1094")->click();
    // Nobody closes the window here: dismissing the message box is what makes it go.
    ASSERT_TRUE(WaitUntil([] { return MatchTestCurrent() == nullptr; }));
    EXPECT_EQ(seen, kMatchTestErrorText);
}

TEST_F(MatchTestWindowTest, TheHeaderValueFieldTestsUnderTheHeaderName) {
    FilterWorkList w(FilterSet::Header);
    HeaderFilterEditor editor(w, EditMode::New, 0);
    editor.show();
    auto* value = editor.findChild<QLineEdit*>("c1023");
    value->setText("gzip");
    ChooseInMenu(value, {"&Test matching"});
    ASSERT_NE(MatchTestCurrent(), nullptr);
    // The title comes from the name of the new header record, not from the value typed into the
    // field.
    EXPECT_EQ(MatchTestCurrent()->windowTitle(), "Testing: New-HTTP-header");
    editor.reject(); // closing the editor closes the window
    EXPECT_TRUE(WaitUntil([] { return MatchTestCurrent() == nullptr; }));
}

} // namespace
} // namespace sievo::test
