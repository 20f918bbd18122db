#pragma once

// The headless UI thread: a loop over a queue of posted calls, woken by an eventfd, that
// also turns SIGINT and SIGTERM (through the signal self-pipe) into Quit(0).

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace sievo {

class UiLoop {
public:
    UiLoop();
    ~UiLoop();
    UiLoop(const UiLoop&) = delete;
    UiLoop& operator=(const UiLoop&) = delete;

    void Post(std::function<void()> fn);
    // 1 when fn ran on the loop thread, 0 when the loop had ended and it did not run.
    [[nodiscard]] int Call(std::function<void()> fn);
    bool OnLoopThread() const { return std::this_thread::get_id() == owner_.load(); }
    // Runs until Quit; the calling thread becomes the loop thread. Returns Quit's code.
    // With `signals`, SIGINT and SIGTERM quit the loop with code 0.
    [[nodiscard]] int Run(bool signals);
    void Quit(int code);
    void Pump(int timeout_ms);
    // The thread that owns the loop (the one that created it, until Run is called elsewhere).
    void BindToThisThread() { owner_ = std::this_thread::get_id(); }

private:
    struct Done;
    struct Task {
        std::function<void()> fn;
        std::shared_ptr<Done> done;
    };
    void RunPending();
    void Wait(int timeout_ms, int sig_fd);

    std::mutex mu_;
    std::deque<Task> queue_;
    bool quit_ = false;
    bool closed_ = false;
    int code_ = 0;
    int wake_fd_ = -1;
    std::atomic<std::thread::id> owner_;
};

} // namespace sievo
