/*
 * Checks the message log, which keeps a bounded list of lines and passes each one to the attached
 * sink. Lines start with a letter that copying leaves out. The log state is global, so the fixture
 * resets it before and after each test. Category switches outlast a close, while lines and the
 * pause do not. The last two tests post from several threads, one of them while the log is closed
 * and reopened.
 */
#include "log/log.h"

#include "log/clip_stream.h"
#include "log/log_desktop.h"
#include "log/log_lock.h"
#include "log/recording_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace sievo {
namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { LogResetForTest(); }
    void TearDown() override { LogResetForTest(); }

    std::string Line(int i) {
        TextBuf t;
        return LogLineRead(i, &t) ? std::string(t.c_str()) : std::string("<none>");
    }

    // TearDown runs before the members are destroyed, so the reset happens while the sink the log
    // may point to still exists.
    RecordingSink sink_;
};

TEST_F(LogTest, ClosedLogKeepsNothing) {
    EXPECT_EQ(LogPost("Wlost"), 0);
    for (int n = 0; n <= 9; ++n)
        EXPECT_EQ(LogWants(n), 0) << n;
    EXPECT_EQ(LogLineCount(), 0);
    // LogPause gives 1 when the log is now paused, 0 when it runs again and -1 when no log is
    // open.
    EXPECT_EQ(LogPause(), -1);
    EXPECT_EQ(LogReset(), 0);
    EXPECT_EQ(LogSetStatus("x"), 0);
    EXPECT_EQ(LogOpen(nullptr), 0);
}

TEST_F(LogTest, OpenStartsWithOneLineAndTheInitialCategories) {
    ASSERT_EQ(LogOpen(&sink_), 1);
    EXPECT_EQ(LogCurrentSink(), &sink_);
    EXPECT_EQ(LogLineCount(), 1);
    EXPECT_EQ(Line(0), kLogOpenLine);
    EXPECT_EQ(sink_.Status(0), kLogCaptureStatus);
    // Categories 3 to 5 start switched off. Entries 0 and 6 answer 1 although neither can be
    // switched, as the test of the categories below shows.
    const int want[] = {1, 1, 1, 0, 0, 0, 1, 1, 1, 1}; // n = 0..9
    for (int n = 0; n <= 9; ++n)
        EXPECT_EQ(LogWants(n), want[n]) << n;
    EXPECT_EQ(LogFlags(), kLogInitialMask);

    RecordingSink other;
    EXPECT_EQ(LogOpen(&other), 1); // already open: the first sink stays
    EXPECT_EQ(LogCurrentSink(), &sink_);
    EXPECT_EQ(LogLineCount(), 1);
}

TEST_F(LogTest, KeepsTheNewest2000Lines) {
    EXPECT_TRUE(LogOpen(&sink_));
    for (int i = 1; i <= kLogMaxLines + 100; ++i) {
        std::string line = "w" + std::to_string(i);
        ASSERT_EQ(LogPost(line.c_str()), 1);
        ASSERT_LE(LogLineCount(), kLogMaxLines);
    }
    EXPECT_EQ(LogLineCount(), kLogMaxLines);
    // The opening line and 2100 posts make 2101 lines, so the oldest 101 go: the opening line and
    // w1 to w100.
    EXPECT_EQ(Line(0), "w101");
    EXPECT_EQ(Line(kLogMaxLines - 1), "w2100");
    EXPECT_EQ(Line(kLogMaxLines), "<none>");
    std::vector<std::string> shown = sink_.Shown();
    ASSERT_EQ(shown.size(), static_cast<size_t>(kLogMaxLines));
    EXPECT_EQ(shown.front(), "w101");
    EXPECT_EQ(shown.back(), "w2100");
}

TEST_F(LogTest, PauseDropsPostsButNotCategoriesOrReset) {
    EXPECT_TRUE(LogOpen(&sink_));
    EXPECT_EQ(LogPause(), 1);
    EXPECT_EQ(sink_.Status(0), kLogPausedStatus);
    EXPECT_EQ(LogPost("Wdropped"), 0);
    // While the log is open, LogWants ignores the pause, so a caller still gets 1 for a category
    // whose posts will be dropped.
    EXPECT_EQ(LogWants(kLogHttpHeaders), 1);
    EXPECT_EQ(LogWants(kLogPostedData), 0);
    EXPECT_EQ(LogLineCount(), 1);

    EXPECT_EQ(LogReset(), 1);
    EXPECT_EQ(LogLineCount(), 1);
    EXPECT_EQ(Line(0), kLogResetLine);
    EXPECT_EQ(sink_.Shown(), std::vector<std::string>{kLogResetLine});

    EXPECT_EQ(LogPause(), 0);
    EXPECT_EQ(sink_.Status(0), kLogCaptureStatus);
    EXPECT_EQ(LogPost("Wkept"), 1);
    EXPECT_EQ(LogLineCount(), 2);
}

TEST_F(LogTest, ResetLeavesOnlyTheResetLine) {
    EXPECT_TRUE(LogOpen(&sink_));
    for (int i = 0; i < 10; ++i)
        LogPost("Gline");
    EXPECT_EQ(LogReset(), 1);
    EXPECT_EQ(LogLineCount(), 1);
    EXPECT_EQ(Line(0), kLogResetLine);
    LogPost("Wnext");
    EXPECT_EQ(LogLineCount(), 2);
}

TEST_F(LogTest, CategoriesSurviveCloseButPauseAndLinesDoNot) {
    EXPECT_TRUE(LogOpen(&sink_));
    EXPECT_EQ(LogToggleCategory(kLogHtmlFilters), 0);
    EXPECT_EQ(LogToggleCategory(kLogMiscInfo), 1);
    EXPECT_EQ(LogSetCategory(kLogLocalFiles, true), 1);
    // A number that is no switchable category is refused. Setting it gives 0, but toggling it
    // gives -1, since 0 from a toggle means that the category is now off.
    EXPECT_EQ(LogSetCategory(6, true), 0);
    EXPECT_EQ(LogToggleCategory(0), -1);
    (void)LogPause(); // checked
    LogPost("Wsome line");
    LogClose();
    EXPECT_EQ(LogCurrentSink(), nullptr);
    EXPECT_EQ(LogWants(kLogMiscInfo), 0);
    EXPECT_EQ(LogLineCount(), 0);

    RecordingSink again;
    EXPECT_TRUE(LogOpen(&again));
    EXPECT_EQ(LogWants(kLogHtmlFilters), 0);
    EXPECT_EQ(LogWants(kLogHttpHeaders), 1);
    EXPECT_EQ(LogWants(kLogMiscInfo), 1);
    EXPECT_EQ(LogWants(kLogLocalFiles), 1);
    EXPECT_EQ(LogFlags() & kLogPaused, 0u);
    EXPECT_EQ(LogLineCount(), 1);
    EXPECT_EQ(Line(0), kLogOpenLine);
    LogClose();

    // While closed the switches change the saved mask.
    EXPECT_EQ(LogSetCategory(kLogPostedData, true), 1);
    EXPECT_TRUE(LogOpen(&again));
    EXPECT_EQ(LogWants(kLogPostedData), 1);
}

TEST_F(LogTest, StatusGoesToPartOne) {
    EXPECT_TRUE(LogOpen(&sink_));
    EXPECT_EQ(LogSetStatus("Active connections: 03"), 1);
    EXPECT_EQ(sink_.Status(1), "Active connections: 03");
}

TEST_F(LogTest, CopyPutsSelectedLinesWithoutLetters) {
    (void)DesktopClipboardSet("untouched"); // setup
    EXPECT_TRUE(LogOpen(&sink_));
    LogPost("Rerror one");
    LogPost("W");
    LogPost("Yreply");
    std::string long_text(5000, 'h');
    LogPost(("G" + long_text).c_str());

    // An empty choice and one of only invalid indices both return 0 and leave the clipboard as it
    // was.
    EXPECT_EQ(LogCopy({}), 0);
    EXPECT_EQ(DesktopClipboardGet(), "untouched");
    const int bad[] = {-1, 99};
    EXPECT_EQ(LogCopy(bad), 0);
    EXPECT_EQ(DesktopClipboardGet(), "untouched");

    const int picked[] = {3, 1, 2, 1}; // list order, each once
    EXPECT_EQ(LogCopy(picked), 3);
    EXPECT_EQ(DesktopClipboardGet(), "error one\r\n\r\nreply\r\n");

    const int last[] = {4};
    EXPECT_EQ(LogCopy(last), 1);
    EXPECT_EQ(DesktopClipboardGet(), long_text + "\r\n"); // long lines are copied whole

    EXPECT_EQ(LogCopyAll(), 5);
    EXPECT_EQ(DesktopClipboardGet().substr(0, 29), "New Message Log Window....\r\ne");
}

// Many threads post blocks of lines; each block is held together by the block lock, and the log
// never passes its limit. Meanwhile the log is closed and opened again.
TEST_F(LogTest, ManyThreadsPostingWhileOpeningAndClosing) {
    constexpr int kThreads = 8;
    constexpr int kBlocks = 300;
    constexpr int kBlockLines = 4;
    RecordingSink sinks[2];
    EXPECT_TRUE(LogOpen(&sinks[0]));
    std::atomic<bool> go{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([t, &go] {
            while (!go)
                std::this_thread::yield();
            for (int b = 0; b < kBlocks; ++b) {
                // The block lock is taken before the head and held until the last line, which
                // keeps the blocks of other threads from mixing in.
                LogBlockHold hold(kLogBlockLock);
                std::string head = "W" + std::to_string(t) + ":" + std::to_string(b);
                // A head refused because the log is closed drops its whole block, so its lines are
                // not posted without it.
                if (!LogPost(head.c_str())) continue;
                for (int l = 1; l < kBlockLines; ++l)
                    LogPost(("G" + std::to_string(t) + ":" + std::to_string(b) + "." + std::to_string(l))
                                .c_str());
            }
        });
    }
    go = true;
    for (int round = 0; round < 20; ++round) {
        std::this_thread::yield();
        LogClose();
        // Set once LogClose has returned, so a line that arrives from now on counts as late.
        sinks[round % 2].MarkDetached();
        RecordingSink& next = sinks[(round + 1) % 2];
        // The sink holds a mutex and cannot be assigned, so it is destroyed and built again in
        // place to start empty. It is not attached to the log at this point.
        next.~RecordingSink();
        new (&next) RecordingSink;
        EXPECT_TRUE(LogOpen(&next));
    }
    for (auto& p : posters)
        p.join();

    for (RecordingSink& s : sinks)
        EXPECT_EQ(s.CallsAfterClose(), 0);
    EXPECT_LE(LogLineCount(), kLogMaxLines);

    // Every block that was kept from its head on is whole and uninterrupted.
    int n = LogLineCount();
    for (int i = 0; i < n; ++i) {
        std::string head = Line(i);
        // Lines whose head was already pushed out of the full log are passed over, and the opening
        // line is no head of a block.
        if (head[0] != 'W' || head == kLogOpenLine) continue;
        for (int l = 1; l < kBlockLines && i + l < n; ++l)
            EXPECT_EQ(Line(i + l), "G" + head.substr(1) + "." + std::to_string(l)) << "block " << head;
    }
}

TEST_F(LogTest, ConcurrentPostsAllArrive) {
    EXPECT_TRUE(LogOpen(&sink_));
    constexpr int kThreads = 8;
    constexpr int kLines = 200; // 1600 + 1 open line stays under the limit
    std::vector<std::thread> posters;
    // LogPost gives 1 for a kept line, so the sum is the number of lines kept: 8 * 200 = 1600.
    std::atomic<int> kept{0};
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&kept] {
            for (int i = 0; i < kLines; ++i)
                kept += LogPost("wline");
        });
    }
    for (auto& p : posters)
        p.join();
    EXPECT_EQ(kept, kThreads * kLines);
    EXPECT_EQ(LogLineCount(), kThreads * kLines + 1);
    EXPECT_EQ(sink_.Added(), kThreads * kLines + 1);
}

} // namespace
} // namespace sievo
