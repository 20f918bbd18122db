#include "platform/ui_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace sievo {
namespace {

TEST(UiLoop, CallsFromManyThreadsRunOnTheLoopThreadAndWait) {
    UiLoop loop;
    std::thread::id loop_thread;
    long counter = 0; // only the loop thread touches it
    std::thread ui([&] {
        loop_thread = std::this_thread::get_id();
        (void)loop.Run(false); // checked
    });

    constexpr int kThreads = 16, kCalls = 500;
    std::atomic<int> wrong_thread{0}, not_seen{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                long before = -1;
                bool ran = false;
                EXPECT_EQ(loop.Call([&] {
                    if (std::this_thread::get_id() != loop_thread) wrong_thread++;
                    before = counter++;
                    ran = true;
                }),
                          1);
                // Call returned: the work is done and visible here.
                if (!ran || before < 0) not_seen++;
                loop.Post([&] { counter++; });
            }
        });
    for (auto& p : posters)
        p.join();
    long total = -1;
    (void)loop.Call([&] { total = counter; }); // checked
    loop.Quit(7);
    ui.join();
    EXPECT_EQ(wrong_thread.load(), 0);
    EXPECT_EQ(not_seen.load(), 0);
    EXPECT_EQ(total, 2L * kThreads * kCalls);
}

TEST(UiLoop, QuitCodeAndCallsAfterTheEnd) {
    UiLoop loop;
    std::thread quitter([&] {
        loop.Quit(3);
        loop.Quit(5); // the first code stays
    });
    EXPECT_EQ(loop.Run(false), 3);
    quitter.join();
    std::atomic<bool> ran{false};
    // From another thread: the loop is gone, the caller is not left waiting.
    std::thread late([&] { EXPECT_EQ(loop.Call([&] { ran = true; }), 0); });
    late.join();
    EXPECT_FALSE(ran.load());
    // The loop thread itself still runs its calls directly (shutdown code does).
    EXPECT_EQ(loop.Call([&] { ran = true; }), 1);
    EXPECT_TRUE(ran.load());
}

TEST(UiLoop, CallOnTheLoopThreadRunsAtOnce) {
    UiLoop loop;
    int order = 0, inner = -1;
    loop.Post([&] {
        (void)loop.Call([&] { inner = order++; }); // checked
        order++;
        loop.Quit(0);
    });
    (void)loop.Run(false); // checked
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(order, 2);
}

TEST(UiLoop, PumpRunsPostedWorkWhileTheLoopThreadWaits) {
    UiLoop loop; // this thread owns it
    std::atomic<bool> done{false};
    std::thread worker([&] { (void)loop.Call([&] { done = true; }); }); // checked
    while (!done)
        loop.Pump(20);
    worker.join();
    SUCCEED();
}

} // namespace
} // namespace sievo
