// A desktop for SSL tests: records every box and answers prompts with a chosen button, and a
// log sink that keeps the lines.
#pragma once

#include "log/log.h"
#include "platform/ui_headless.h"

#include <mutex>
#include <string>
#include <vector>

namespace sievo::testui {

struct RecordingUi : HeadlessUi {
    std::mutex mu;
    std::vector<UiPrompt> boxes;
    int answer = -1; // button index to choose; -1 takes the cautious one
    int MessageBox(const UiPrompt& p) override {
        std::lock_guard<std::mutex> hold(mu);
        boxes.push_back(p);
        if (p.buttons.size() <= 1) return 0;
        return answer >= 0 ? answer : p.cautious;
    }
};

struct LineSink : LogSink {
    std::mutex mu;
    std::vector<std::string> lines;
    void LogLineAdded(const char* line, bool) override {
        std::lock_guard<std::mutex> hold(mu);
        lines.emplace_back(line);
    }
    bool Has(const std::string& prefix) {
        std::lock_guard<std::mutex> hold(mu);
        for (const std::string& l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }
};

} // namespace sievo::testui
