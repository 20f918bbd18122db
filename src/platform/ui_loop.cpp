/*
 * Runs queued functions on one thread. Post and Call add a task under mu_ and then write to the
 * eventfd, which ends the poll in Wait; Run alternates between RunPending and Wait until quit_ is
 * set. Once closed_ is set no task is accepted, and those still queued are dropped, their waiting
 * callers getting 0 through Done.
 */
#include "platform/ui_loop.h"

#include "platform/signals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdint>

namespace sievo {

struct UiLoop::Done {
    std::mutex mu;
    std::condition_variable cv;
    int state = -1; // -1 waiting, 1 ran, 0 dropped

    void Finish(int s) {
        std::lock_guard<std::mutex> g(mu);
        state = s;
        cv.notify_all();
    }
};

UiLoop::UiLoop() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), owner_(std::this_thread::get_id()) {}

UiLoop::~UiLoop() {
    std::deque<Task> left;
    {
        std::lock_guard<std::mutex> g(mu_);
        closed_ = true;
        left.swap(queue_);
    }
    for (auto& t : left)
        if (t.done) t.done->Finish(0);
    if (wake_fd_ >= 0) close(wake_fd_);
}

void UiLoop::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> g(mu_);
        if (closed_) return;
        queue_.push_back({std::move(fn), nullptr});
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

int UiLoop::Call(std::function<void()> fn) {
    if (OnLoopThread()) {
        fn();
        return 1;
    }
    // Shared with the queued task, so Done lives until both sides have let go of it.
    auto done = std::make_shared<Done>();
    {
        std::lock_guard<std::mutex> g(mu_);
        if (closed_) return 0;
        queue_.push_back({std::move(fn), done});
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
    std::unique_lock<std::mutex> lk(done->mu);
    // The state is tested under the lock, so a Finish that came before the wait is not missed.
    done->cv.wait(lk, [&] { return done->state >= 0; });
    return done->state;
}

void UiLoop::RunPending() {
    std::deque<Task> batch;
    {
        // The batch runs without mu_ held, so a task may call Post or Quit; what it posts waits
        // for the next pass.
        std::lock_guard<std::mutex> g(mu_);
        batch.swap(queue_);
    }
    for (auto& t : batch) {
        t.fn();
        if (t.done) t.done->Finish(1);
    }
}

void UiLoop::Wait(int timeout_ms, int sig_fd) {
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {sig_fd, POLLIN, 0}};
    int n = poll(fds, sig_fd >= 0 ? 2 : 1, timeout_ms);
    if (n <= 0) return;
    if (fds[0].revents & POLLIN) {
        // One read resets the eventfd's counter: three posts leave 3, and a single wake-up serves
        // them together.
        uint64_t v;
        [[maybe_unused]] ssize_t r = read(wake_fd_, &v, sizeof v);
    }
    if (sig_fd >= 0 && (fds[1].revents & POLLIN)) {
        while (int sig = SignalPipeTake())
            if (sig == SIGINT || sig == SIGTERM) Quit(0);
    }
}

int UiLoop::Run(bool signals) {
    BindToThisThread();
    int sig_fd = signals ? SignalPipeOpen() : -1;
    for (;;) {
        // Running the queue before the quit test gives tasks queued before Run one pass even when
        // Quit came first.
        RunPending();
        {
            std::lock_guard<std::mutex> g(mu_);
            if (quit_) break;
        }
        Wait(-1, sig_fd);
    }
    std::deque<Task> left;
    int code;
    {
        std::lock_guard<std::mutex> g(mu_);
        closed_ = true;
        left.swap(queue_);
        code = code_;
    }
    // Callers still waiting are released; the work they asked for is no longer wanted.
    for (auto& t : left)
        if (t.done) t.done->Finish(0);
    return code;
}

void UiLoop::Quit(int code) {
    {
        std::lock_guard<std::mutex> g(mu_);
        // The first code wins: Quit(3) followed by Quit(0) makes Run return 3.
        if (!quit_) code_ = code;
        quit_ = true;
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

void UiLoop::Pump(int timeout_ms) {
    // With -1 the signal pipe is not polled, so a signal's byte stays there for Run.
    Wait(timeout_ms, -1);
    RunPending();
}

} // namespace sievo
