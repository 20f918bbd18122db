/*
 * Runs windows and prompts on one Qt thread and lets other threads use them. Work crosses over
 * through Post, which queues it for an object living on the UI thread; a caller that needs an
 * answer shares a Waiter with the posted work and sleeps until that work reports back. mu_ guards
 * the waiters and the list of open prompts, cv_ announces changes to them, and closed_ ends the
 * waits once the program quits. The command hooks are filled in while the main window is created,
 * so that step comes before commands can reach it.
 */
#include "ui/qt_ui.h"

#include "core/app_state.h"
#include "log/log.h"
#include "match/command_hooks.h"
#include "platform/lock_table.h"
#include "platform/posix.h"
#include "platform/ui_headless.h"
#include "proxy/proxy_hooks.h"
#include "startup/run_command.h"
#include "ui/add_url_dialog.h"
#include "ui/config_dialog.h"
#include "ui/file_dialogs.h"
#include "ui/filter_list_open.h"
#include "ui/log_window.h"
#include "ui/main_window.h"
#include "ui/prompt_dialog.h"
#include "ui/proxy_selector.h"
#include "ui/skin.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QListView>
#include <QThread>
#include <QTimer>

#include <sys/wait.h>

#include <csignal>
#include <deque>

namespace sievo {

// One wait of another thread for the UI thread.
struct QtUi::Waiter {
    // Set together with result under mu_, so a waiter that sees it true finds the result in place.
    bool done = false;
    bool running = false; // the UI thread is inside the work: the waiter must stay
    // Set under mu_ by a waiter that gave up at closing. Work posted by Call checks it first,
    // because the references it captured may point into a stack frame that is gone.
    bool abandoned = false;
    int result = 0;
    std::deque<int> choices; // PromptUntil: buttons pressed, not yet handled
    // PromptUntil: the dialog finished without the waiter having ended it, so the waiter must take
    // the cautious answer or ask again.
    bool dialog_gone = false;
};

namespace {

// Becomes null by itself when the window is destroyed, so a null check is enough before each use.
QPointer<LogWindow> gLogWindow;
std::mutex gStatusMu;
QString gStatusText;
Rgb gStatusColor = kStatusGreen;
// True from queuing an update until the UI thread copies the text, which keeps at most one update
// in the queue. Guarded by gStatusMu like the text and colour.
bool gStatusPosted = false;

} // namespace

QtUi* CurrentQtUi() {
    return dynamic_cast<QtUi*>(&Ui());
}

// target_ belongs to the constructing thread, and that alone decides where posted work runs and
// what OnUiThread compares with.
QtUi::QtUi() : target_(new QObject) {
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, target_, [this] { Close(); });
}

QtUi::~QtUi() {
    Close();
    if (gLogWindow) {
        gLogWindow->close();
        delete gLogWindow;
    }
    if (gApp.MainWindow == main_) gApp.MainWindow = nullptr;
    if (gCommandHooks.add_url_dialog == RunAddUrlDialog) gCommandHooks.add_url_dialog = nullptr;
    delete main_;
    // Destroying the target also drops calls still queued for it, so none runs later with a
    // dangling this.
    delete target_;
}

// Queued even when called on the UI thread: fn runs after control is back in the event loop, never
// inside this call.
void QtUi::Post(std::function<void()> fn) {
    QMetaObject::invokeMethod(target_, std::move(fn), Qt::QueuedConnection);
}

bool QtUi::OnUiThread() const {
    return QThread::currentThread() == target_->thread();
}

bool QtUi::Wait(Waiter& w) {
    std::unique_lock<std::mutex> g(mu_);
    // Closing does not release a waiter whose work is already running, since that work may still
    // write to the waiter's locals.
    cv_.wait(g, [&] { return w.done || !w.choices.empty() || w.dialog_gone || (closed_ && !w.running); });
    if (!w.done && closed_ && !w.running) w.abandoned = true;
    return w.done;
}

void QtUi::Finish(Waiter& w, int result) {
    std::lock_guard<std::mutex> g(mu_);
    w.result = result;
    w.done = true;
    w.running = false;
    cv_.notify_all();
}

int QtUi::Call(std::function<void()> fn) {
    if (OnUiThread()) {
        fn();
        return 1;
    }
    if (closed_) return 0;
    CheckMayWaitForUi("Call");
    auto w = std::make_shared<Waiter>();
    Post([this, w, fn = std::move(fn)] {
        {
            // Checking abandoned and setting running under one lock leaves two outcomes: the
            // waiter left first and fn is skipped, or fn starts and the waiter stays until Finish.
            std::lock_guard<std::mutex> g(mu_);
            if (w->abandoned) return;
            w->running = true;
        }
        fn();
        Finish(*w, 1);
    });
    for (;;) {
        if (Wait(*w)) return 1;
        std::lock_guard<std::mutex> g(mu_);
        if (w->abandoned) return 0;
    }
}

int QtUi::Run() {
    int code;
    {
        UiThreadMark mark;
        code = QApplication::exec();
    }
    Close();
    // The log window keeps its place for the next start.
    if (gLogWindow) gLogWindow->close();
    return code;
}

void QtUi::Quit(int code) {
    Post([code] { QCoreApplication::exit(code); });
}

void QtUi::Pump(int timeout_ms) {
    if (!OnUiThread()) {
        SleepMs(timeout_ms);
        return;
    }
    // A nested loop handles events for the given time. A negative timeout counts as 0, so the loop
    // ends as soon as the timer event is handled.
    QEventLoop loop;
    QTimer::singleShot(std::max(timeout_ms, 0), &loop, &QEventLoop::quit);
    loop.exec();
}

void QtUi::Close() {
    std::vector<std::pair<QPointer<QDialog>, int>> open;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!closed_.exchange(true)) cv_.notify_all();
        // The list is taken out under the lock but answered after it is released: done() emits
        // finished, whose handlers lock mu_ again, and the mutex is not recursive.
        open.assign(open_prompts_.begin(), open_prompts_.end());
        open_prompts_.clear();
    }
    // The cautious answer for every prompt still open.
    auto answer = [open] {
        for (auto& [d, result] : open)
            if (d) d->done(result);
    };
    if (OnUiThread())
        answer();
    else
        Post(answer);
}

void QtUi::Release() {
    std::lock_guard<std::mutex> g(mu_);
    closed_ = true;
    cv_.notify_all();
}

// Entries of destroyed dialogs are dropped here, so the list does not grow with every prompt
// shown.
void QtUi::Track(QDialog* d, int cautious_result) {
    std::lock_guard<std::mutex> g(mu_);
    open_prompts_.remove_if([](const auto& p) { return p.first.isNull(); });
    open_prompts_.emplace_back(d, cautious_result);
}

int QtUi::CreateMainWindow() {
    if (main_) return 1;
    TextureLoad();
    main_ = new MainWindow;
    gApp.MainWindow = main_;
    // The hooks look up the seam at each call instead of capturing this, so they cope with a seam
    // that is not the Qt one or has no main window.
    gCommandUi.exit = [] {
        if (QtUi* ui = CurrentQtUi(); ui && ui->Main()) ui->Main()->Exit();
    };
    gCommandUi.refresh = [] {
        if (QtUi* ui = CurrentQtUi(); ui && ui->Main()) ui->Main()->Refresh();
    };
    gCommandUi.open_log = [] {
        if (QtUi* ui = CurrentQtUi()) ui->OpenLog();
    };
    gCommandUi.open_dialog = [](int id) {
        QtUi* ui = CurrentQtUi();
        if (id == kCmdWebFilters || id == kCmdHeaderFilters)
            RunFilterListDialog(id == kCmdWebFilters, ui ? ui->Main() : nullptr);
        else if (id == kCmdConfigDialog && RunConfigDialog(ui ? ui->Main() : nullptr) && ui && ui->Main())
            ui->Main()->Refresh();
        else if (id == kCmdProxyDialog)
            RunProxySelector(ui ? ui->Main() : nullptr);
    };
    gCommandUi.about_box = [] {
        if (QtUi* ui = CurrentQtUi()) ShowAboutBox(ui->Main());
    };
    gCommandUi.after_auto_run = [] {
        if (QtUi* ui = CurrentQtUi(); ui && ui->Main()) ui->Main()->close();
    };
    InstallFileDialogs();
    gCommandHooks.add_url_dialog = RunAddUrlDialog;
    // A configuration loaded by URL on a client thread changes the title too.
    gProxyHooks.ShowTitle = [] { Ui().SettingsChanged(); };
    if (SettingsFlags & kSfSysTray)
        main_->TraySet(true);
    else
        main_->show();
    return 1;
}

void QtUi::ShowMainWindow() {
    Post([this] {
        if (main_) main_->Bring();
    });
}

void QtUi::MainStatus(std::string_view text, Rgb color) {
    // The newest text wins; the caller does not wait for the window.
    std::lock_guard<std::mutex> g(gStatusMu);
    gStatusText = QString::fromUtf8(text.data(), qsizetype(text.size()));
    gStatusColor = color;
    // An update already queued will pick up the values just stored. Three calls before the UI
    // thread gets round to it give one repaint, with the third text.
    if (gStatusPosted) return;
    gStatusPosted = true;
    Post([this] {
        QString t;
        Rgb c;
        {
            std::lock_guard<std::mutex> g(gStatusMu);
            // Cleared under the same lock as the copy: a text stored after this point queues a new
            // update and is not lost.
            gStatusPosted = false;
            t = gStatusText;
            c = gStatusColor;
        }
        if (main_) main_->SetStatus(t, c);
    });
}

void QtUi::TraySet(bool on) {
    auto set = [this, on] {
        if (main_) main_->TraySet(on);
    };
    if (OnUiThread())
        set();
    else
        Post(set);
}

void QtUi::SettingsChanged() {
    Post([this] {
        // A load may have named other textures or switched them off.
        TextureLoad();
        if (main_) main_->Refresh();
    });
}

// Result 0 stands for no button chosen, and IndexOf turns it into the cautious button. Close ends
// the dialog with that same 0.
int QtUi::MessageBox(const UiPrompt& prompt) {
    const int cautious = PromptDialog::IndexOf(0, prompt);
    if (closed_) return cautious;
    if (!OnUiThread()) return AskFromWorker(prompt);
    PromptDialog d(prompt);
    Track(&d, 0);
    int result = d.exec();
    return PromptDialog::IndexOf(result, prompt);
}

int QtUi::AskFromWorker(const UiPrompt& prompt) {
    CheckMayWaitForUi(prompt.title.c_str());
    auto w = std::make_shared<Waiter>();
    Post([this, w, prompt] {
        if (closed_) {
            Finish(*w, 0);
            return;
        }
        // open(), not exec(): no nested loop; the dialog answers through its signal.
        auto* d = new PromptDialog(prompt);
        d->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(d, &QDialog::finished, d, [this, w](int result) { Finish(*w, result); });
        Track(d, 0);
        d->open();
        d->raise();
        d->activateWindow();
    });
    while (!Wait(*w)) {
        std::lock_guard<std::mutex> g(mu_);
        if (w->abandoned) return PromptDialog::IndexOf(0, prompt);
    }
    return PromptDialog::IndexOf(w->result, prompt);
}

int QtUi::RunDialog(std::function<QDialog*()> make, std::function<int(QDialog*)> result) {
    if (closed_) return 0;
    if (OnUiThread()) {
        std::unique_ptr<QDialog> d(make());
        Track(d.get(), 0);
        d->exec();
        return result(d.get());
    }
    CheckMayWaitForUi("dialog");
    auto w = std::make_shared<Waiter>();
    Post([this, w, make, result] {
        if (closed_) {
            Finish(*w, 0);
            return;
        }
        QDialog* d = make();
        d->setAttribute(Qt::WA_DeleteOnClose);
        // result(d) is read inside the finished signal, while the dialog still exists;
        // WA_DeleteOnClose destroys it afterwards.
        QObject::connect(d, &QDialog::finished, d, [this, w, d, result](int) { Finish(*w, result(d)); });
        Track(d, 0);
        d->open();
    });
    while (!Wait(*w)) {
        std::lock_guard<std::mutex> g(mu_);
        if (w->abandoned) return 0;
    }
    return w->result;
}

int QtUi::PromptUntil(const UiPrompt& prompt) {
    if (!prompt.on_button) return MessageBox(prompt);
    const int cautious = PromptDialog::IndexOf(0, prompt);
    if (closed_) return prompt.on_button(cautious);
    if (!OnUiThread()) return AskUntilFromWorker(prompt);
    for (;;) {
        if (closed_) return prompt.on_button(cautious);
        PromptDialog d(prompt);
        int ended = 0;
        d.SetChoiceHandler([&](int i) {
            // A non-zero return from on_button is the final answer and closes the dialog; 0 leaves
            // it open for another choice.
            if ((ended = prompt.on_button(i))) d.accept();
        });
        Track(&d, 0);
        d.exec();
        if (ended) return ended;
        if (int r = prompt.on_button(cautious)) return r; // closed: as its cautious button
    }
}

// Button presses are queued by the UI thread and handled on the calling thread, one at a time. The
// dialog stays open between them until on_button returns non-zero.
int QtUi::AskUntilFromWorker(const UiPrompt& prompt) {
    CheckMayWaitForUi(prompt.title.c_str());
    const int cautious = PromptDialog::IndexOf(0, prompt);
    auto w = std::make_shared<Waiter>();
    // Shared by the posted functions and touched only on the UI thread, so it needs no lock. It
    // follows the dialog when a new one is opened.
    auto dialog = std::make_shared<QPointer<PromptDialog>>();
    auto open = [this, w, dialog, prompt] {
        if (closed_) return;
        auto* d = new PromptDialog(prompt);
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->SetChoiceHandler([this, w](int i) {
            std::lock_guard<std::mutex> g(mu_);
            w->choices.push_back(i);
            cv_.notify_all();
        });
        QObject::connect(d, &QDialog::finished, d, [this, w, d](int) {
            std::lock_guard<std::mutex> g(mu_);
            if (!d->property("ending").toBool()) w->dialog_gone = true;
            cv_.notify_all();
        });
        *dialog = d;
        Track(d, 0);
        d->open();
    };
    Post(open);
    for (;;) {
        int choice;
        {
            std::unique_lock<std::mutex> g(mu_);
            cv_.wait(g, [&] { return !w->choices.empty() || w->dialog_gone || closed_; });
            // Presses come before a closed dialog, and that before quitting, so a button pressed
            // just before closing still counts. Below, -1 means the dialog was closed and -2 that
            // the program is quitting.
            if (!w->choices.empty()) {
                choice = w->choices.front();
                w->choices.pop_front();
            } else if (w->dialog_gone) {
                w->dialog_gone = false;
                choice = -1;
            } else {
                choice = -2;
            }
        }
        if (choice == -2) return prompt.on_button(cautious);
        // The callback runs here, so a lock it takes is this thread's when the prompt ends.
        int r = prompt.on_button(choice < 0 ? cautious : choice);
        if (r) {
            Post([dialog] {
                if (PromptDialog* d = *dialog) {
                    // Marks this close as the waiter's own, so the finished handler does not
                    // report the dialog as gone.
                    d->setProperty("ending", true);
                    d->accept();
                }
            });
            return r;
        }
        if (choice == -1) Post(open); // closed with its box but the answer keeps it: again
    }
}

LogWindow* QtUi::Log() {
    return gLogWindow;
}

int QtUi::OpenLog() {
    if (gLogWindow) {
        if (gLogWindow->isMinimized()) gLogWindow->showNormal();
        gLogWindow->show();
        gLogWindow->raise();
        gLogWindow->activateWindow();
        return 1;
    }
    auto* w = new LogWindow;
    // A window that cannot attach is discarded before gLogWindow is set, so the next request
    // starts afresh.
    if (!w->Attach()) {
        delete w;
        return 0;
    }
    gLogWindow = w;
    w->show();
    w->List()->setFocus();
    return 1;
}

int QtUi::LogOpenRequest() {
    int open = 0;
    // Capturing a local by reference works because Call does not return while the function is
    // running.
    if (!Call([this, &open] { open = OpenLog(); })) return 0;
    return open;
}

std::string QtUi::ClipboardGet() {
    std::string text;
    Call([&] { text = QGuiApplication::clipboard()->text().toStdString(); });
    return text;
}

int QtUi::ClipboardSet(std::string_view text) {
    QString t = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // The result tells whether the UI thread ran the call: 0 means the program is quitting.
    return Call([&] { QGuiApplication::clipboard()->setText(t); });
}

// 1 means that xdg-open was started, not that it managed to open the document.
int QtUi::OpenDocument(std::string_view name) {
    pid_t pid = SpawnProcess({"xdg-open", std::string(name)}, true);
    if (pid <= 0) return 0;
    ReapLater(pid);
    return 1;
}

// Every listed key must be held: Shift and Ctrl with only Shift down gives false. So does an empty
// list, or a key other than these three.
bool QtUi::KeysHeld(std::span<const uint8_t> keys) {
    Qt::KeyboardModifiers mods;
    if (!Call([&] { mods = QGuiApplication::queryKeyboardModifiers(); })) return false;
    for (uint8_t k : keys) {
        bool held = (k == kVkShift && (mods & Qt::ShiftModifier)) ||
                    (k == kVkCtrl && (mods & Qt::ControlModifier)) ||
                    (k == kVkAlt && (mods & Qt::AltModifier));
        if (!held) return false;
    }
    return !keys.empty();
}

bool QtUi::ProgramAlive(pid_t pid) {
    if (pid <= 0) return false;
    int status;
    // With WNOHANG this does not block. It returns pid for a child that has just ended, which it
    // also reaps, and 0 for one still running. An error, such as a process that is not our child,
    // falls through to the signal 0 probe.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return false;
    if (r == 0) return true;
    return kill(pid, 0) == 0;
}

void QtUi::ProgramClose(pid_t pid) {
    // ProgramAlive rejects pid 0 and below, which kill would take as a whole group of processes.
    if (ProgramAlive(pid)) kill(pid, SIGTERM);
}

} // namespace sievo
