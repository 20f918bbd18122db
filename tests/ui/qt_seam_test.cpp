// The Qt seam's contract: other threads wait on promises the UI thread keeps or quitting
// releases; prompts of client threads open without a nested loop and wait for a click; a
// prompt with a retry stays open until it succeeds.
#include "ui_fixture.h"

#include <QPlainTextEdit>
#include <QThread>

#include <future>
#include <thread>

namespace sievo::test {
namespace {

using QtSeam = QtFixture;

// Builds the question the tests put through the seam; an answer is the index of a button, and
// cautious is the index used when nobody chooses one. Worker threads make the blocking calls while
// the test thread acts as UI thread and user. Whether that thread runs its event loop is the point
// of many checks: WaitUntil lets queued work run, while a plain wait or get() on a future holds it
// back. Closing the UI must then release each waiting caller by itself.
UiPrompt Ask(std::vector<std::string> buttons, int cautious) {
    UiPrompt p;
    p.title = "The Sievomat Asks...";
    p.text = "Go on?";
    p.icon = MsgIcon::Question;
    p.buttons = std::move(buttons);
    p.cautious = cautious;
    return p;
}

TEST_F(QtSeam, CallFromAnotherThreadRunsOnTheUiThreadAndQuittingReleasesTheWait) {
    QThread* ui_thread = QThread::currentThread();
    QThread* ran_on = nullptr;
    auto ran =
        std::async(std::launch::async, [&] { return ui.Call([&] { ran_on = QThread::currentThread(); }); });
    ASSERT_TRUE(
        WaitUntil([&] { return ran.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // Call returns 1 when the work has run and 0 when quitting released the caller without running
    // it.
    EXPECT_EQ(ran.get(), 1);
    EXPECT_EQ(ran_on, ui_thread);

    // This thread does not run the loop now: the call waits until quitting lets it go.
    bool second_ran = false;
    auto waiting = std::async(std::launch::async, [&] { return ui.Call([&] { second_ran = true; }); });
    // A wait on the future runs no events, so the posted work stays queued and its caller stays
    // blocked.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    ui.Close();
    EXPECT_EQ(waiting.get(), 0);
    // Runs whatever is still queued, so that abandoned work would show itself if it had survived.
    QApplication::processEvents();
    EXPECT_FALSE(second_ran); // the abandoned work never runs on a caller's dead stack
    EXPECT_EQ(std::async(std::launch::async, [&] { return ui.Call([] {}); }).get(), 0);
}

TEST_F(QtSeam, ClientThreadPromptWaitsForTheClickWithoutANestedLoop) {
    struct Case {
        const char* click;
        // The answer is the button's position in the list given to Ask.
        int answer;
    } cases[] = {{"Yes", 0}, {"No", 1}};
    for (const Case& c : cases) {
        auto answer = std::async(std::launch::async, [&] { return ui.MessageBox(Ask({"Yes", "No"}, 1)); });
        PromptDialog* d = WaitForPrompt("The Sievomat Asks...");
        ASSERT_NE(d, nullptr) << c.click;
        // Found while this thread runs its own wait: the prompt was opened, not exec'd.
        EXPECT_EQ(QThread::currentThread()->loopLevel(), 0);
        EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
        // The worker is still blocked although the prompt is visible, so nothing but the click has
        // answered it.
        EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        ButtonOf(d, c.click)->click();
        ASSERT_TRUE(
            WaitUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_EQ(answer.get(), c.answer) << c.click;
    }
}

TEST_F(QtSeam, TheCloseBoxGivesTheCautiousAnswer) {
    auto answer = std::async(std::launch::async, [&] {
        return ui.MessageBox(Ask({"Allow", "Deny", "Allow for Session"}, 1));
    });
    PromptDialog* d = WaitForPrompt();
    ASSERT_NE(d, nullptr);
    // Closing a dialog by its close box ends in reject(). The expected answer 1 is "Deny", the
    // middle button, so a result that merely defaults to the first or last button fails.
    d->reject();
    ASSERT_TRUE(
        WaitUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(answer.get(), 1);
}

TEST_F(QtSeam, QuittingAnswersTheOpenPromptCautiouslyAndLaterOnesAtOnce) {
    auto answer = std::async(std::launch::async, [&] { return ui.MessageBox(Ask({"Yes", "No"}, 1)); });
    // QPointer becomes null if the dialog is deleted, so the check below accepts either a hidden
    // or a deleted prompt.
    QPointer<PromptDialog> d = WaitForPrompt();
    ASSERT_FALSE(d.isNull());
    ui.Close();
    // This thread runs no loop during get(), so the answer must come from Close() itself.
    EXPECT_EQ(answer.get(), 1);
    EXPECT_TRUE(WaitUntil([&] { return d.isNull() || !d->isVisible(); }));
    // After quitting nobody is asked: the answer comes without a window.
    EXPECT_EQ(std::async(std::launch::async, [&] { return ui.MessageBox(Ask({"Yes", "No"}, 1)); }).get(), 1);
    // The same holds when the UI thread asks: it returns at once and does not start a modal loop.
    EXPECT_EQ(ui.MessageBox(Ask({"Yes", "No"}, 1)), 1);
    EXPECT_EQ(OpenPrompt(), nullptr);
}

TEST_F(QtSeam, RetryKeepsThePromptOpenUntilItsCallbackSucceeds) {
    // The two rounds take different paths: a worker waits while this thread serves the prompt, or
    // this thread asks and serves it from within the call.
    for (bool from_worker : {true, false}) {
        std::atomic<int> tries{0};
        std::thread::id asker;
        std::atomic<bool> on_asker{true};
        UiPrompt p = Ask({"&Retry", "&Kill Connections", "&Go Back"}, 2);
        // A return of 0 keeps the prompt open; any other value closes it and becomes the result of
        // PromptUntil. Three clicks on Retry give 0, 0 and 2, so the result is 2, while another
        // button would give 1.
        p.on_button = [&](int button) {
            if (std::this_thread::get_id() != asker) on_asker = false;
            if (button != 0) return 1;
            return ++tries >= 3 ? 2 : 0;
        };
        int result = 0;
        std::atomic<bool> done{false};
        auto clicker = [&] {
            PromptDialog* d = WaitForPrompt();
            ASSERT_NE(d, nullptr);
            for (int i = 1; i <= 3; ++i) {
                ASSERT_EQ(OpenPrompt(), d) << "the same prompt stays open, try " << i;
                ButtonOf(d, "&Retry")->click();
                // The callback may run on another thread, so the next click waits until this one
                // has been counted.
                WaitUntil([&] { return tries.load() == i; });
            }
        };
        if (from_worker) {
            std::thread worker([&] {
                // Set before the prompt exists, so the callback never compares against an empty
                // id.
                asker = std::this_thread::get_id();
                result = ui.PromptUntil(p);
                done = true;
            });
            clicker();
            // Keeps the event loop running until PromptUntil has returned. Joining right away
            // would stop the loop that the worker may still depend on.
            WaitUntil([&] { return done.load(); });
            worker.join();
        } else {
            asker = std::this_thread::get_id();
            // Queued first, because PromptUntil blocks this thread and the clicks can only come
            // from the loop it runs.
            QTimer::singleShot(0, clicker);
            result = ui.PromptUntil(p);
        }
        EXPECT_EQ(result, 2) << from_worker;
        EXPECT_EQ(tries.load(), 3) << from_worker;
        EXPECT_TRUE(on_asker.load()) << "the callback runs on the asking thread";
        EXPECT_TRUE(WaitUntil([] { return OpenPrompt() == nullptr; }));
    }
}

TEST_F(QtSeam, CertificateTextHasAReadOnlyFieldOfItsOwn) {
    UiPrompt p = Ask({"Allow", "Deny", "Allow for Session"}, 1);
    p.title = "Sievomat SSL certificate verification error";
    p.text = "Looks like SSL certificate for the site:\nself.test\r\nHas some problems...";
    // The text carries CR LF, which the edit field turns into a single line break; the expected
    // text below therefore has only "\n".
    p.detail = "---- Certificate Errors ----\r\nSSL Verify: [0:18] self-signed certificate";
    PromptDialog d(p);
    auto* field = d.findChild<QPlainTextEdit*>("c1165");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isReadOnly());
    EXPECT_EQ(field->toPlainText().toStdString(),
              "---- Certificate Errors ----\nSSL Verify: [0:18] self-signed certificate");
    // A prompt with no detail text gets no such field at all.
    PromptDialog plain(Ask({"Yes", "No"}, 1));
    EXPECT_EQ(plain.findChild<QPlainTextEdit*>("c1165"), nullptr);
}

TEST_F(QtSeam, StatusLineTakesTheNewestTextWithoutWaiting) {
    ASSERT_EQ(ui.CreateMainWindow(), 1);
    std::thread poster([&] {
        for (int i = 0; i < 1000; ++i)
            ui.MainStatus("Active connections: " + std::to_string(i), kStatusGreen);
        // Posted last, so its text and its colour must both win over the thousand green updates
        // before it.
        ui.MainStatus("-- Aborting --", kStatusRed);
    });
    poster.join(); // returned without this thread running its loop
    ASSERT_TRUE(WaitUntil([&] { return ui.Main()->StatusText() == "-- Aborting --"; }));
    auto* line = ui.Main()->findChild<QLabel*>("c1018");
    EXPECT_EQ(line->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(line->palette().color(QPalette::Window), QColor(0, 0, 0));
}

} // namespace
} // namespace sievo::test
