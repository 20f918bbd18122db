#pragma once
// The seam on a Qt desktop. The UI thread is the one that made the QApplication and runs its
// loop. Other threads never wait on a raw blocking connection: each wait is a promise that the
// UI thread keeps, or that quitting releases (the loop may already have ended).

#include "platform/ui_seam.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

class QDialog;

namespace sievo {

class MainWindow;
class LogWindow;

class QtUi : public UiSeam {
public:
    // The QApplication exists; the calling thread is the UI thread.
    QtUi();
    ~QtUi() override;

    void Post(std::function<void()> fn) override;
    int Call(std::function<void()> fn) override;
    bool OnUiThread() const override;
    int Run() override;
    void Quit(int code) override;
    void Pump(int timeout_ms) override;

    int CreateMainWindow() override;
    void ShowMainWindow() override;
    void MainStatus(std::string_view text, Rgb color) override;
    void TraySet(bool on) override;
    void SettingsChanged() override;

    int MessageBox(const UiPrompt& prompt) override;
    int PromptUntil(const UiPrompt& prompt) override;

    int LogOpenRequest() override;

    // A dialog of the UI thread for any thread: run there, or opened for a waiting client
    // thread. Returns result(dialog) once it ended; 0 when the program quits first.
    int RunDialog(std::function<QDialog*()> make, std::function<int(QDialog*)> result);

    std::string ClipboardGet() override;
    int ClipboardSet(std::string_view text) override;
    int OpenDocument(std::string_view name) override;
    bool KeysHeld(std::span<const uint8_t> keys) override;
    bool ProgramAlive(pid_t pid) override;
    void ProgramRaise(pid_t) override {}
    void ProgramClose(pid_t pid) override;

    // UI thread: the windows, once made (for the commands and for tests).
    MainWindow* Main() const { return main_; }
    LogWindow* Log();
    // UI thread: opens the log window (or brings it forward). 1 when it is open.
    int OpenLog();
    // Prompts answered with their cautious choice from now on, the open ones closed with it,
    // every waiting thread released. Quitting does this; tests may call it.
    void Close();
    bool Closed() const { return closed_.load(); }
    // Releases every waiting thread without touching a window (the display is gone).
    void Release();

    struct Waiter;

private:
    // Waits on the calling (non-UI) thread until w is done or the seam closes. True when done.
    bool Wait(Waiter& w);
    void Finish(Waiter& w, int result);
    int AskFromWorker(const UiPrompt& prompt);
    int AskUntilFromWorker(const UiPrompt& prompt);
    void Track(QDialog* d, int cautious_result);

    QObject* target_;
    MainWindow* main_ = nullptr;
    std::atomic<bool> closed_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    // Prompts of worker threads now open, and the result that closing them gives.
    std::list<std::pair<QPointer<QDialog>, int>> open_prompts_;
    std::atomic<int> status_seq_{0};
};

// The installed seam when it is the Qt one, else nullptr.
QtUi* CurrentQtUi();

} // namespace sievo
