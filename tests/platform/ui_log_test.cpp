// Posters hold the log block lock and wait for the UI thread while the UI thread opens and
// closes the log: nothing may deadlock and no line may reach a closed sink.

#include "log/log.h"
#include "platform/lock_table.h"
#include "platform/ui_headless.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace sievo {
namespace {

class CountingSink : public LogSink {
public:
    void LogLineAdded(const char*, bool) override {
        if (!open) stray++;
        lines++;
    }
    std::atomic<bool> open{false};
    std::atomic<int> lines{0}, stray{0};
};

TEST(UiAndLog, PostersWaitingOnTheUiThreadNeverBlockOpenAndClose) {
    LogResetForTest();
    HeadlessUi ui;
    std::thread ui_thread([&] { (void)ui.Run(); }); // checked
    while (ui.OnUiThread())
        std::this_thread::yield();

    CountingSink sink;
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 8; ++t)
        posters.emplace_back([&] {
            while (!stop) {
                LockHold block(kLockLog);
                if (LogPost("Wblock head")) LogPost("Gblock line");
                (void)ui.Call([] {}); // checked: a synchronous window message under the block lock
            }
        });
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(ui.Call([&] {
            sink.open = true;
            EXPECT_TRUE(LogOpen(&sink));
        }),
                  1);
        ASSERT_EQ(ui.Call([&] {
            LogClose();
            sink.open = false;
        }),
                  1);
    }
    stop = true;
    for (auto& p : posters)
        p.join();
    ui.Quit(0);
    ui_thread.join();
    EXPECT_EQ(sink.stray.load(), 0);
    EXPECT_GT(sink.lines.load(), 0);
}

} // namespace
} // namespace sievo
