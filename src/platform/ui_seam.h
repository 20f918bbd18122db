#pragma once

// What the rest of the system asks of the desktop. One implementation is installed at
// start-up: the headless one (platform/ui_headless.h) or the Qt one (ui/). Everything here is
// callable from any thread unless it says "UI thread"; an implementation that owns real
// windows moves the work to its UI thread itself.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sievo {

inline constexpr const char* kAppErrorTitle = "Sievomat Application Error";

struct Rgb {
    uint8_t r, g, b;
};
inline constexpr Rgb kStatusGreen{0, 255, 0};
inline constexpr Rgb kStatusRed{255, 0, 0};
inline constexpr Rgb kStatusCyan{0, 255, 255};
inline constexpr Rgb kStatusYellow{255, 255, 0};

enum class MsgIcon { None, Info, Warning, Error, Question };

// A modal box. `buttons` empty means a single "OK". `cautious` is the index of the answer to
// take when nobody can answer (headless, the box cannot be shown, the program quits) and when
// the box is closed without a button: No, Deny, Cancel, Go Back.
struct UiPrompt {
    std::string title;
    std::string text;
    MsgIcon icon = MsgIcon::Warning;
    std::vector<std::string> buttons;
    int cautious = 0;
    // Shown under the text in a read-only field (a certificate); empty: no field.
    std::string detail;
    // For PromptUntil: called on the asking thread with each chosen index; a nonzero result
    // ends the prompt with that result, 0 keeps it open for the next choice.
    std::function<int(int button)> on_button;
};

// Virtual-key codes, as $KEYCHK numbers keys.
inline constexpr uint8_t kVkShift = 16;
inline constexpr uint8_t kVkCtrl = 17;
inline constexpr uint8_t kVkAlt = 18;

// An implementation's calls that wait for the UI thread or the user (Call, MessageBox,
// LogOpenRequest, ...) start with CheckMayWaitForUi (platform/lock_table.h): a thread that
// waits there while holding a lock the UI thread enters could hang both for good.
class UiSeam {
public:
    virtual ~UiSeam() = default;

    // --- UI thread model ---
    // Queues fn to run on the UI thread and returns at once.
    virtual void Post(std::function<void()> fn) = 0;
    // Runs fn on the UI thread and waits until it has run (runs it directly on the UI thread).
    // Returns 0 when the loop has ended and fn was not run, else 1.
    [[nodiscard]] virtual int Call(std::function<void()> fn) = 0;
    virtual bool OnUiThread() const = 0;
    // UI thread: runs the loop until Quit; returns the exit code given to Quit.
    [[nodiscard]] virtual int Run() = 0;
    // Any thread: ends Run with this exit code.
    virtual void Quit(int code) = 0;
    // UI thread: runs what was posted, waiting up to timeout_ms for the first call. Lets a
    // UI-thread operation that waits for other threads keep the windows alive meanwhile.
    virtual void Pump(int timeout_ms) = 0;

    // --- windows ---
    // UI thread: creates the main window (hidden in the tray when SysTray is on). 1 or 0.
    [[nodiscard]] virtual int CreateMainWindow() = 0;
    virtual void ShowMainWindow() = 0;
    // Status line; does nothing before the main window exists. Waits for the UI thread.
    virtual void MainStatus(std::string_view text, Rgb color) = 0;
    // Adds (or updates) the tray icon, or removes it and shows the main window.
    virtual void TraySet(bool on) = 0;

    // Modal box on the calling thread; returns the index of the chosen button.
    virtual int MessageBox(const UiPrompt& prompt) = 0;
    // A box that stays open until prompt.on_button returns nonzero; returns that result. A
    // desktop without windows shows the box again after each answer.
    virtual int PromptUntil(const UiPrompt& prompt);
    // Any thread, never waits: the configuration changed (a load or a merge of its settings),
    // so switches, title and tray picture are shown again.
    virtual void SettingsChanged() {}

    // --- log window ---
    // Asks for the log window and waits until it exists. 1 when the log is open afterwards;
    // 0 when this desktop cannot open one (headless without --log).
    [[nodiscard]] virtual int LogOpenRequest() = 0;

    // --- desktop services ---
    virtual std::string ClipboardGet() = 0;
    [[nodiscard]] virtual int ClipboardSet(std::string_view text) = 0;
    // Opens a document or URL with the desktop's default handler. 1 when started, else 0.
    [[nodiscard]] virtual int OpenDocument(std::string_view name) = 0;
    // True when every key listed (virtual-key codes) is held down now.
    virtual bool KeysHeld(std::span<const uint8_t> keys) = 0;

    // A program that AutoRun started: does it still show a window; bring it to the front;
    // ask it to close.
    virtual bool ProgramAlive(pid_t pid) = 0;
    virtual void ProgramRaise(pid_t pid) = 0;
    virtual void ProgramClose(pid_t pid) = 0;
};

// The installed seam. Before any is installed this is a headless seam without echo.
UiSeam& Ui();
// Installs `ui` (not owned; it must outlive every caller). nullptr returns to the default.
void SetUi(UiSeam* ui);

// --- operations other subsystems call by name ---

// Status line text in a colour (green, cyan, red, yellow).
void MainStatus(std::string_view text, Rgb color);
// Opens a document or URL. Returns 0 (and opens nothing) for the name of an existing file,
// an empty name or one starting with "-"; else the result of the desktop (1 started, 0 not).
[[nodiscard]] int ShellOpen(std::string_view name);
// "Exception [%08X] raised in...\n %s::%s" in a warning box titled kAppErrorTitle.
void ExceptBox(std::string_view module, std::string_view function, uint32_t code);
// A warning box titled kAppErrorTitle with one OK button.
void AppErrorBox(std::string_view text);
// A box with the given buttons; returns the chosen index (the cautious one when headless).
// A box with one button raised inside a BoxesAfterLocks scope shows when the scope ends.
int UiAsk(std::string_view title, std::string_view text, MsgIcon icon, std::vector<std::string> buttons,
          int cautious);

// One-button boxes (AppErrorBox, ExceptBox, UiAsk without choices) raised on this thread
// while a scope is open are shown when the outermost scope ends, in the order raised. Open
// one before entering a lock the UI thread enters (see platform/lock_table.h) where a box may
// be raised under it, so that the thread never waits for the user with the lock held.
// Prompts with choices cannot wait for an answer: they are shown at once.
class BoxesAfterLocks {
public:
    BoxesAfterLocks();
    ~BoxesAfterLocks();
    BoxesAfterLocks(const BoxesAfterLocks&) = delete;
    BoxesAfterLocks& operator=(const BoxesAfterLocks&) = delete;
};

} // namespace sievo
