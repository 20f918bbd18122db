// The log window: colours by letter, the 2000-line cap that follows the newest line, its menu
// commands and its slot, and staying responsive while eight threads log at full speed.
#include "ui_fixture.h"

#include "config/window_slots.h"

#include <QAction>
#include <QClipboard>
#include <QListView>
#include <QMenu>
#include <QScrollBar>

#include <thread>
#include <vector>

namespace sievo::test {
namespace {

// Checks that the log window mirrors the process-wide log and controls it. LogPost() takes a line
// whose first letter picks the colour; the model keeps that letter in RawLine() and leaves it out
// of the displayed text. Posting only announces a refresh, so the tests call Settle() before they
// look at rows. Categories and the window's place outlast the window, whereas pause and the lines
// start afresh with the next one.
class LogWindowTest : public QtFixture {
protected:
    LogWindow* Open() {
        EXPECT_EQ(ui.OpenLog(), 1);
        LogWindow* w = ui.Log();
        Settle(w);
        return w;
    }
    // Lets the posted refresh run.
    static void Settle(LogWindow* w) {
        // Handles the posted events first, then flushes what may have been logged since. A null
        // window is allowed and just gets the events handled.
        QApplication::processEvents();
        if (w) w->Flush();
    }
    // Actions are named "cmd" plus their number; the result is null if the window has no such
    // action.
    static QAction* Cmd(LogWindow* w, int id) { return w->findChild<QAction*>(QString("cmd%1").arg(id)); }
};

TEST_F(LogWindowTest, LinesShowInTheColourOfTheirLetterWithoutIt) {
    LogWindow* w = Open();
    EXPECT_EQ(w->windowTitle(), "HTTP Message Log");
    // The last two rows are the edge cases: an unknown letter is still removed and shows white,
    // and a line that is only a letter becomes an empty row.
    struct Case {
        const char* line;
        const char* shown;
        QColor color;
    } cases[] = {
        {"RError calling listen()", "Error calling listen()", {255, 0, 0}},
        {"WListening on port 8080", "Listening on port 8080", {255, 255, 255}},
        {"wConnection stored: 3", "Connection stored: 3", {180, 180, 180}},
        {"GGET http://a.invalid/ HTTP/1.1", "GET http://a.invalid/ HTTP/1.1", {0, 255, 0}},
        {"YHTTP/1.1 200 OK", "HTTP/1.1 200 OK", {255, 255, 0}},
        {"CUsing Proxy - ", "Using Proxy - ", {0, 255, 255}},
        {"VMatch 1: ad", "Match 1: ad", {255, 0, 255}},
        {"Bblue", "blue", {0, 0, 255}},
        {"xother letter", "other letter", {255, 255, 255}},
        {"W", "", {255, 255, 255}},
    };
    for (const Case& c : cases)
        ASSERT_EQ(LogPost(c.line), 1);
    Settle(w);
    LogModel* m = w->Model();
    // Row 0 is the line the log writes when it opens, so case i is found on row i + 1.
    ASSERT_EQ(m->rowCount(), int(std::size(cases)) + 1);
    EXPECT_EQ(m->data(m->index(0), Qt::DisplayRole).toString(), "New Message Log Window....");
    for (size_t i = 0; i < std::size(cases); ++i) {
        QModelIndex at = m->index(int(i) + 1);
        EXPECT_EQ(m->data(at, Qt::DisplayRole).toString().toStdString(), cases[i].shown) << cases[i].line;
        EXPECT_EQ(m->data(at, Qt::ForegroundRole).value<QColor>(), cases[i].color) << cases[i].line;
    }
    EXPECT_EQ(w->List()->palette().color(QPalette::Base), QColor(Qt::black));
}

TEST_F(LogWindowTest, HoldsTheNewest2000LinesAndFollowsThem) {
    LogWindow* w = Open();
    // Kept small so that the lines cannot all fit and the scroll bar gets a range.
    w->resize(400, 263);
    w->show();
    // With the opening line this makes 2101 lines. The cap of 2000 drops the opening line and
    // numbers 0 to 99, so the rows run from 100 to 2099.
    for (int i = 0; i < 2100; ++i)
        LogPost(("wline " + std::to_string(i)).c_str());
    Settle(w);
    EXPECT_EQ(w->Model()->rowCount(), kLogMaxLines);
    EXPECT_EQ(w->Model()->RawLine(0), "wline 100");
    EXPECT_EQ(w->Model()->RawLine(kLogMaxLines - 1), "wline 2099");
    QScrollBar* bar = w->List()->verticalScrollBar();
    // The view may scroll a little after the flush, so this waits. Asking for a maximum above 0
    // keeps an unused bar, with 0 equal to 0, from passing.
    EXPECT_TRUE(WaitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 2000));
}

TEST_F(LogWindowTest, PauseResetSelectAllAndCopy) {
    LogWindow* w = Open();
    LogPost("Gfirst");
    LogPost("Ysecond");
    Cmd(w, 40012)->trigger(); // pause
    Settle(w);
    EXPECT_TRUE(Cmd(w, 40012)->isChecked());
    EXPECT_EQ(w->StatusText(0), "Paused...");
    // A paused log answers 0 and does not keep the line, so "lost" is missing from the copied text
    // below.
    EXPECT_EQ(LogPost("Wlost"), 0);
    EXPECT_EQ(LogWants(kLogHtmlFilters), 1); // categories still answer
    Cmd(w, 40014)->trigger();                // select all
    Cmd(w, 40011)->trigger();                // copy
    // Copied lines lose their colour letter and end in CR LF, the last one included.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "New Message Log Window....\r\nfirst\r\nsecond\r\n");
    Cmd(w, 40013)->trigger(); // reset, shown while paused
    Settle(w);
    ASSERT_EQ(w->Model()->rowCount(), 1);
    EXPECT_EQ(w->Model()->RawLine(0), "W*** Log Reset ***");
    Cmd(w, 40012)->trigger();
    Settle(w);
    EXPECT_EQ(w->StatusText(0), "Capture");
    // Nothing selected: the clipboard keeps what it had.
    w->List()->clearSelection();
    QGuiApplication::clipboard()->setText("kept");
    Cmd(w, 40011)->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
}

TEST_F(LogWindowTest, CategoriesAndTheSlotOutliveTheWindowButPauseDoesNot) {
    LogWindow* w = Open();
    const std::pair<int, int> items[] = {{40023, kLogHtmlFilters},
                                         {40024, kLogHttpHeaders},
                                         {40052, kLogPostedData},
                                         {40055, kLogMiscInfo},
                                         {40062, kLogLocalFiles}};
    // The comparison relies on the numbering of the categories: the two that start ticked have the
    // values up to 2.
    for (auto [id, n] : items)
        EXPECT_EQ(Cmd(w, id)->isChecked(), n <= 2) << id; // a fresh process: the first two
    // One category goes on and another off, so the reopened window cannot pass by simply showing
    // the defaults.
    Cmd(w, 40052)->trigger();
    Cmd(w, 40023)->trigger();
    EXPECT_EQ(LogWants(kLogPostedData), 1);
    EXPECT_EQ(LogWants(kLogHtmlFilters), 0);
    Cmd(w, 40012)->trigger();
    Cmd(w, 40039)->trigger();
    EXPECT_TRUE(SettingsFlags & kSfHtmlDebug);
    w->setGeometry(40, 50, 420, 300);
    Cmd(w, 40015)->trigger(); // stop logging
    EXPECT_TRUE(WaitUntil([&] { return ui.Log() == nullptr; }));
    EXPECT_EQ(LogWants(kLogAny), 0);
    // The slot keeps edges, not a size: left 40 and width 420 put the right edge at 460.
    EXPECT_EQ(WindowSlots[4].right - WindowSlots[4].left, 420);
    EXPECT_EQ(WindowSlots[4].left, 40);

    // The old window is gone, so the pointer has to be fetched again before any use.
    w = Open();
    EXPECT_TRUE(Cmd(w, 40052)->isChecked());
    EXPECT_FALSE(Cmd(w, 40023)->isChecked());
    EXPECT_TRUE(Cmd(w, 40039)->isChecked());
    EXPECT_FALSE(Cmd(w, 40012)->isChecked());
    EXPECT_EQ(w->geometry(), QRect(40, 50, 420, 300));
    ASSERT_EQ(w->Model()->rowCount(), 1);
    EXPECT_EQ(w->Model()->RawLine(0), kLogOpenLine);
    ASSERT_NE(w->EditMenu(), nullptr);
    EXPECT_EQ(w->EditMenu()->title(), "&Edit");
}

TEST_F(LogWindowTest, EightThreadsLogAtFullSpeedWhileTheWindowOpensAndCloses) {
    constexpr int kThreads = 8, kLines = 10000, kCycles = 50;
    // Counts the threads still posting. It lets the test wait with the event loop running, where
    // join() would stop it.
    std::atomic<int> running{kThreads};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([t, &running] {
            for (int i = 0; i < kLines; ++i)
                LogPost(("G" + std::to_string(t) + ":" + std::to_string(i)).c_str());
            --running;
        });
    // Opening and closing while lines pour in makes refreshes meet windows that are just closing.
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        ASSERT_EQ(ui.OpenLog(), 1);
        QApplication::processEvents();
        QTest::qWait(2);
        ui.Log()->close();
        QApplication::processEvents();
    }
    ASSERT_EQ(ui.OpenLog(), 1);
    // Up to a minute for 80000 lines. Once the count is 0 the threads have nothing left to do and
    // the joins return quickly.
    ASSERT_TRUE(WaitUntil([&] { return running.load() == 0; }, 60000)) << "a poster hung";
    for (std::thread& p : posters)
        p.join();
    // Posted after the last thread has ended, so no other line can come behind it.
    LogPost("Wthe newest");
    LogWindow* w = ui.Log();
    Settle(w);
    EXPECT_LE(w->Model()->rowCount(), kLogMaxLines);
    EXPECT_EQ(w->Model()->rowCount(), LogLineCount());
    EXPECT_EQ(w->Model()->RawLine(w->Model()->rowCount() - 1), "Wthe newest");
    // Row for row what the log holds.
    TextBuf line;
    // Samples every 97th row: a full log of 2000 lines gives rows 0, 97 and so on to 1940, 21 in
    // all.
    for (int i = 0; i < LogLineCount(); i += 97) {
        ASSERT_EQ(LogLineRead(i, &line), 1);
        EXPECT_EQ(w->Model()->RawLine(i), line.text) << i;
    }
}

} // namespace
} // namespace sievo::test
