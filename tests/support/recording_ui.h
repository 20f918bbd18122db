#pragma once

// A headless seam that records what it was asked to do and answers prompts as told (the
// cautious choice unless `answer` names a button).

#include "platform/lock_table.h"
#include "platform/ui_headless.h"

#include <mutex>
#include <string>
#include <vector>

namespace sievo::test {

class RecordingUi : public HeadlessUi {
public:
    int MessageBox(const UiPrompt& p) override {
        std::lock_guard<std::mutex> g(mu);
        boxes.push_back(p);
        box_locks.push_back(LocksHeldMask());
        if (p.buttons.size() <= 1) return 0;
        return answer >= 0 ? answer : p.cautious;
    }
    int OpenDocument(std::string_view name) override {
        std::lock_guard<std::mutex> g(mu);
        opened.emplace_back(name);
        return 1;
    }
    void MainStatus(std::string_view text, Rgb) override {
        std::lock_guard<std::mutex> g(mu);
        statuses.emplace_back(text);
    }
    bool KeysHeld(std::span<const uint8_t>) override { return ctrl_held; }

    // Forgets the boxes shown so far (a thread of the proxy may be adding one).
    void ClearBoxes() {
        std::lock_guard<std::mutex> g(mu);
        boxes.clear();
    }
    std::vector<UiPrompt> Boxes() {
        std::lock_guard<std::mutex> g(mu);
        return boxes;
    }
    std::vector<std::string> Statuses() {
        std::lock_guard<std::mutex> g(mu);
        return statuses;
    }
    // The LockTable locks the showing thread held at each box (debug builds; 0 in release).
    std::vector<uint32_t> BoxLocks() {
        std::lock_guard<std::mutex> g(mu);
        return box_locks;
    }
    std::vector<std::string> Opened() {
        std::lock_guard<std::mutex> g(mu);
        return opened;
    }

    int answer = -1; // the button index prompts get; -1 takes the cautious one
    bool ctrl_held = false;
    std::mutex mu;
    std::vector<UiPrompt> boxes;
    std::vector<uint32_t> box_locks;
    std::vector<std::string> opened;
    std::vector<std::string> statuses;
};

// Installs a seam for one scope.
class UiScope {
public:
    explicit UiScope(UiSeam* ui) { SetUi(ui); }
    ~UiScope() { SetUi(nullptr); }
};

} // namespace sievo::test
