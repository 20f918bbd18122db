#pragma once

// The seam without a desktop: boxes and prompts go to stderr and prompts take their cautious
// answer; the status line goes to stderr when asked for; the clipboard is a text in memory.

#include "platform/ui_loop.h"
#include "platform/ui_seam.h"

#include <atomic>
#include <mutex>
#include <string>

namespace sievo {

class HeadlessUi : public UiSeam {
public:
    // echo_status: write status-line texts to stderr (all but the connection count).
    explicit HeadlessUi(bool echo_status = false) : echo_status_(echo_status) {}

    void Post(std::function<void()> fn) override { loop_.Post(std::move(fn)); }
    [[nodiscard]] int Call(std::function<void()> fn) override;
    bool OnUiThread() const override { return loop_.OnLoopThread(); }
    [[nodiscard]] int Run() override;
    void Quit(int code) override { loop_.Quit(code); }
    void Pump(int timeout_ms) override { loop_.Pump(timeout_ms); }

    [[nodiscard]] int CreateMainWindow() override;
    void ShowMainWindow() override {}
    void MainStatus(std::string_view text, Rgb color) override;
    void TraySet(bool on) override { tray_ = on; }
    int MessageBox(const UiPrompt& prompt) override;
    [[nodiscard]] int LogOpenRequest() override;
    std::string ClipboardGet() override;
    [[nodiscard]] int ClipboardSet(std::string_view text) override;
    [[nodiscard]] int OpenDocument(std::string_view name) override;
    bool KeysHeld(std::span<const uint8_t>) override { return false; } // no keyboard
    bool ProgramAlive(pid_t pid) override;
    void ProgramRaise(pid_t) override {}
    void ProgramClose(pid_t pid) override;

    // Where a prompt's automatic answer is recorded as well (the message log).
    void SetAnswerLog(void (*log_line)(const char* line)) { answer_log_ = log_line; }

    bool TrayPresent() const { return tray_; }
    // The last status-line text, for tests.
    std::string LastStatus();

private:
    bool echo_status_;
    void (*answer_log_)(const char*) = nullptr;
    std::atomic<bool> window_{false};
    std::atomic<bool> tray_{false};
    std::mutex mu_;
    std::string clipboard_;
    std::string status_;
    UiLoop loop_;
};

// Writes one line to stderr in one piece, so lines of different threads never mix.
void StderrLine(std::string_view text);

} // namespace sievo
