/*
 * Stands in for a desktop with stderr, memory and child processes. Run makes the calling thread
 * the loop thread, and Call hands work to it through loop_. The status and clipboard texts are
 * guarded by mu_, as different threads may set and read them, while prompts are answered on the
 * spot without waiting for anyone.
 */
#include "platform/ui_headless.h"

#include "platform/lock_table.h"
#include "platform/posix.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace sievo {

void StderrLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    for (size_t done = 0; done < line.size();) {
        ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

int HeadlessUi::Call(std::function<void()> fn) {
    // On the loop thread fn runs directly and nothing waits, so the check concerns other threads
    // only.
    if (!loop_.OnLoopThread()) CheckMayWaitForUi("Call");
    return loop_.Call(std::move(fn));
}

int HeadlessUi::Run() {
    UiThreadMark ui;
    return loop_.Run(true);
}

int HeadlessUi::CreateMainWindow() {
    window_ = true;
    return 1;
}

void HeadlessUi::MainStatus(std::string_view text, Rgb) {
    if (!window_) return;
    {
        // The lock covers just the copy, so a slow stderr does not hold up LastStatus().
        std::lock_guard<std::mutex> g(mu_);
        status_ = text;
    }
    if (echo_status_ && !text.starts_with("Active connections:")) StderrLine(text);
}

std::string HeadlessUi::LastStatus() {
    std::lock_guard<std::mutex> g(mu_);
    return status_;
}

int HeadlessUi::MessageBox(const UiPrompt& prompt) {
    std::string text = "[" + prompt.title + "] ";
    for (char c : prompt.text) {
        text += c;
        if (c == '\n') text += "    ";
    }
    StderrLine(text);
    if (prompt.buttons.size() <= 1) return 0;
    int answer = prompt.cautious;
    // An index outside the buttons falls back to the first one: with two buttons, cautious 5 gives
    // 0.
    if (answer < 0 || size_t(answer) >= prompt.buttons.size()) answer = 0;
    StderrLine("    -> \"" + prompt.buttons[size_t(answer)] + "\" (no one to ask)");
    if (answer_log_)
        answer_log_(
            ("w" + prompt.title + ": answered \"" + prompt.buttons[size_t(answer)] + "\" (no one to ask)")
                .c_str());
    return answer;
}

int HeadlessUi::LogOpenRequest() {
    return 0;
}

std::string HeadlessUi::ClipboardGet() {
    std::lock_guard<std::mutex> g(mu_);
    return clipboard_;
}

int HeadlessUi::ClipboardSet(std::string_view text) {
    std::lock_guard<std::mutex> g(mu_);
    clipboard_ = text;
    return 1;
}

int HeadlessUi::OpenDocument(std::string_view name) {
    pid_t pid = SpawnProcess({"xdg-open", std::string(name)}, true);
    if (pid <= 0) return 0;
    ReapLater(pid);
    return 1;
}

bool HeadlessUi::ProgramAlive(pid_t pid) {
    if (pid <= 0) return false;
    int status;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return false; // ended now, reaped
    if (r == 0) return true;    // our child, still running
    // Signal 0 sends nothing; kill then only tests whether the pid exists and may be signalled.
    return kill(pid, 0) == 0;   // not our child (or reaped elsewhere)
}

void HeadlessUi::ProgramClose(pid_t pid) {
    // The check also keeps out pids of 0 and below, which kill would take as a group of processes.
    if (ProgramAlive(pid)) kill(pid, SIGTERM);
}

} // namespace sievo
