// A desktop for SSL tests: records every box and answers prompts with a chosen button; and the
// log sink that keeps the lines.
#pragma once

#include "log/log.h"
#include "platform/ui_headless.h"
#include "support/line_sink.h"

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

using test::LineSink;

} // namespace sievo::testui
