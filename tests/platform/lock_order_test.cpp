// The lock order and the rule for waiting on the UI thread, as debug builds check them: a
// broken rule ends the process with a message that names the locks.

#include "platform/lock_table.h"
#include "platform/ui_seam.h"
#include "support/recording_ui.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace sievo::test {
namespace {

class LockOrder : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef NDEBUG
        GTEST_SKIP() << "the lock rules are checked in debug builds only";
#endif
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    RecordingUi ui;
    UiScope scope{&ui};
};

TEST_F(LockOrder, EveryLockNestsInTheWrittenOrderAndReentersFreely) {
    for (int n : kLockOrder)
        LockEnter(n);
    EXPECT_EQ(LocksHeldMask(), (1u << kLockCount) - 1);
    for (int n : kLockOrder) { // recursive: entering a held lock again is no new step
        LockEnter(n);
        LockLeave(n);
    }
    for (int r = kLockCount - 1; r >= 0; --r)
        LockLeave(kLockOrder[r]);
    EXPECT_EQ(LocksHeldMask(), 0u);
}

TEST_F(LockOrder, EnteringAnEarlierLockAborts) {
    struct Case {
        int held, enter;
    };
    const Case cases[] = {
        {kLockLog, kLockConfig},     {kLockBlockLists, kLockConfig},  {kLockConfig, kLockPrompt},
        {kLockSockRange, kLockPool}, {kLockLibLoad, kLockBlockLists}, {kLockHeaderFilters, kLockWebFilters},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enter);
        const std::string message = "entering LockTable\\[" + std::to_string(c.enter) +
                                    "\\] while holding \\[" + std::to_string(c.held) + "\\]";
        EXPECT_DEATH(
            {
                LockHold a(c.held);
                LockHold b(c.enter);
            },
            message);
    }
}

TEST_F(LockOrder, TheUiThreadNeverEntersThePromptLock) {
    EXPECT_DEATH(
        {
            UiThreadMark ui_thread;
            LockHold prompt(kLockPrompt);
        },
        "the UI thread enters LockTable\\[8\\]");
    std::thread client([] { LockHold prompt(kLockPrompt); }); // any other thread may
    client.join();
    { UiThreadMark ui_thread; }
    LockHold prompt(kLockPrompt); // the mark ended with its scope
}

TEST_F(LockOrder, WaitingForTheUiUnderALockItEntersAborts) {
    for (int n : {kLockWebFilters, kLockConfig, kLockHeaderFilters, kLockLibLoad, kLockBlockLists}) {
        SCOPED_TRACE(n);
        const std::string under = "under LockTable\\[" + std::to_string(n) + "\\]";
        EXPECT_DEATH(
            {
                LockHold hold(n);
                AppErrorBox("box");
            },
            "waiting for the UI \\(Sievomat Application Error\\) " + under);
        // A prompt must wait for its answer, so a scope cannot hold it back.
        EXPECT_DEATH(
            {
                BoxesAfterLocks later;
                LockHold hold(n);
                UiAsk("Ask", "?", MsgIcon::Question, {"Yes", "No"}, 1);
            },
            "waiting for the UI \\(Ask\\) " + under);
        EXPECT_DEATH(
            { // from a client thread: the loop's own thread runs the call inline
                std::thread client([&] {
                    LockHold hold(n);
                    (void)ui.Call([] {}); // checked
                });
                client.join();
            },
            "waiting for the UI \\(Call\\) " + under);
    }
}

TEST_F(LockOrder, WaitingForTheUiIsAllowedUnderTheOtherLocksAndOnTheUiThread) {
    for (int n : {kLockLog, kLockSockRange, kLockPool, kLockPrompt}) {
        LockHold hold(n);
        AppErrorBox("box");
    }
    {
        UiThreadMark ui_thread; // its own modal boxes do not wait for another thread
        LockHold hold(kLockConfig);
        AppErrorBox("box");
    }
    auto locks = ui.BoxLocks();
    ASSERT_EQ(locks.size(), 5u);
    EXPECT_EQ(locks[0], 1u << kLockLog);
    EXPECT_EQ(locks[3], 1u << kLockPrompt);
    EXPECT_EQ(locks[4], 1u << kLockConfig);
}

// Release builds hold boxes back the same way; only the recorded masks are debug-only.
class BoxesHeldBack : public ::testing::Test {
protected:
    RecordingUi ui;
    UiScope scope{&ui};
};

TEST_F(BoxesHeldBack, ShowInOrderWhenTheOutermostScopeEnds) {
    {
        BoxesAfterLocks outer;
        LockHold gate(kLockConfig);
        AppErrorBox("first");
        {
            BoxesAfterLocks inner;
            LockHold lists(kLockBlockLists);
            UiAsk("File Error", "second", MsgIcon::Warning, {}, 0);
        }
        EXPECT_TRUE(ui.Boxes().empty()) << "the inner scope must not show them under the gate";
        LockLeave(kLockConfig); // the outer scope ends after the gate is left
        LockEnter(kLockConfig);
    }
    auto boxes = ui.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "first");
    EXPECT_EQ(boxes[1].title, "File Error");
    EXPECT_EQ(ui.BoxLocks(), (std::vector<uint32_t>{0, 0}));
}

} // namespace
} // namespace sievo::test
