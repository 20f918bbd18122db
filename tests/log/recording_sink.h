// A log sink that keeps what it was shown.
#pragma once

#include "log/log.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace sievo {

// The log may call in from several threads at once, so the mutex guards the lines and the status
// texts, while the counters are atomic and can be read without it.
class RecordingSink : public LogSink {
public:
    void LogLineAdded(const char* line, bool dropped_oldest) override {
        std::lock_guard<std::mutex> g(m_);
        // Follows the log's own limit, so that shown_ holds the same lines as the log; an empty
        // list is left alone.
        if (dropped_oldest && !shown_.empty()) shown_.erase(shown_.begin());
        shown_.emplace_back(line);
        ++added_;
        if (detached_) ++after_close_;
    }
    void LogCleared() override {
        std::lock_guard<std::mutex> g(m_);
        shown_.clear();
    }
    void LogStatus(int part, const char* text) override {
        std::lock_guard<std::mutex> g(m_);
        // The mask keeps the index within the two entries, so part 2 would land in entry 0.
        status_[part & 1] = text;
    }
    std::vector<std::string> Shown() {
        std::lock_guard<std::mutex> g(m_);
        return shown_;
    }
    std::string Status(int part) {
        std::lock_guard<std::mutex> g(m_);
        return status_[part & 1];
    }
    int Added() { return added_; }
    // After LogClose returned, no call may reach the sink.
    void MarkDetached() { detached_ = true; }
    int CallsAfterClose() { return after_close_; }

private:
    std::mutex m_;
    std::vector<std::string> shown_;
    std::string status_[2];
    std::atomic<int> added_{0};
    std::atomic<bool> detached_{false};
    std::atomic<int> after_close_{0};
};

} // namespace sievo
