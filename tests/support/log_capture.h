#pragma once

// Opens the message log for the test and keeps every line posted to it (letters included).

#include "log/log.h"
#include "support/child_process.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sievo::test {

class LogCapture : public LogSink {
public:
    // Opens the log with the categories given switched on (all others off).
    explicit LogCapture(std::initializer_list<int> categories = {1, 2, 3, 4, 5}) {
        (void)LogOpen(this); // setup
        for (int n = 1; n <= kLogCategoryCount; ++n)
            (void)LogSetCategory(n, false); // setup
        for (int n : categories)
            (void)LogSetCategory(n, true); // setup
    }
    ~LogCapture() override { LogClose(); }

    void LogLineAdded(const char* line, bool) override {
        std::lock_guard<std::mutex> g(mu_);
        lines_.emplace_back(line);
        cv_.notify_all();
    }

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> g(mu_);
        return lines_;
    }
    int Count(const std::string& line) {
        std::lock_guard<std::mutex> g(mu_);
        return int(std::count(lines_.begin(), lines_.end(), line));
    }
    bool Has(const std::string& line) { return Count(line) > 0; }
    // Lines that start with prefix.
    int CountPrefix(const std::string& prefix) {
        std::lock_guard<std::mutex> g(mu_);
        return int(std::count_if(lines_.begin(), lines_.end(),
                                 [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    // Waits until the line has been posted; true when it came within timeout_ms.
    bool WaitFor(const std::string& line, int timeout_ms = 10000) {
        std::unique_lock<std::mutex> g(mu_);
        return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms),
                            [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
    }
    std::string All() {
        std::lock_guard<std::mutex> g(mu_);
        std::string s;
        for (const auto& l : lines_)
            s += l + "\n";
        return s;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

} // namespace sievo::test
