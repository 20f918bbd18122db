#pragma once

// A log sink that keeps every line; the test opens the log with it (LogOpen(&sink)) and
// chooses the categories itself.

#include "log/log.h"

#include <mutex>
#include <string>
#include <vector>

namespace sievo::test {

struct LineSink : LogSink {
    std::mutex mu;
    std::vector<std::string> lines;

    void LogLineAdded(const char* line, bool) override {
        std::lock_guard<std::mutex> hold(mu);
        lines.emplace_back(line);
    }
    // How many lines are exactly `line`.
    int Count(const std::string& line) {
        std::lock_guard<std::mutex> hold(mu);
        int n = 0;
        for (const std::string& l : lines)
            n += l == line;
        return n;
    }
    // Whether a line starts with prefix.
    bool HasPrefix(const std::string& prefix) {
        std::lock_guard<std::mutex> hold(mu);
        for (const std::string& l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }
};

} // namespace sievo::test
