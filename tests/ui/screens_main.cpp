// Shows the desktop's windows on a real X server (with a window manager and a tray host) and
// takes pictures of the whole screen.
//   ui_screens shots DIR   main window, bypass, the log in all eight colours, the prompts, about,
//                          the windows without textures and with dark ones
//   ui_screens tray DIR    the tray icon: present, its bypass picture, back after the host
//                          restarts (prints "RESTART TRAY NOW" and waits); exit 0 when all held
#include "config/config_gate.h"
#include "core/app_state.h"
#include "log/log.h"
#include "platform/program_folder.h"
#include "platform/ui_seam.h"
#include "startup/run_command.h"
#include "support/temp_dir.h"
#include "ui/add_url_dialog.h"
#include "ui/app_icon.h"
#include "ui/log_window.h"
#include "ui/main_window.h"
#include "ui/prompt_dialog.h"
#include "ui/qt_ui.h"
#include "ui/tray_icon.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <string>

using namespace sievo;

namespace sievo::test {
// In a file of its own: the filter records' headers and the command ids share names.
void FilterShots(void (*shot)(const char*));
void ConfigShots(void (*shot)(const char*));
void SkinShots(void (*shot)(const char*));
} // namespace sievo::test

namespace {

// Set once in main before the first picture. It is a global because Shot is passed around as a
// plain function pointer, which cannot carry the folder with it.
QString gDir;

// Waits with the event loop running, so windows are painted and messages from the window manager
// are handled. A plain sleep would leave them undrawn.
void Settle(int ms = 400) {
    QTest::qWait(ms);
}

QPixmap Screen() {
    // Window 0 means the whole screen, so window frames and the tray are in the picture too.
    return QGuiApplication::primaryScreen()->grabWindow(0);
}

void Shot(const char* name) {
    Settle();
    QString path = gDir + "/" + name + ".png";
    Screen().save(path);
    std::printf("%s\n", qPrintable(path));
}

// A prompt as a client thread would see it, pictured and then closed.
void PromptShot(const char* name, const UiPrompt& p) {
    // On the heap and deleted on close, so d must not be touched after reject. open() returns at
    // once, unlike exec(), which leaves this function free to take the picture.
    auto* d = new PromptDialog(p);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->open();
    Shot(name);
    d->reject();
}

UiPrompt Prompt(const char* title, const std::string& text, MsgIcon icon, std::vector<std::string> buttons) {
    UiPrompt p;
    p.title = title;
    p.text = text;
    p.icon = icon;
    p.buttons = std::move(buttons);
    return p;
}

int Shots(QtUi& ui) {
    ui.CreateMainWindow();
    MainWindow* w = ui.Main();
    w->Bring(); // it starts hidden in the tray
    w->move(60, 60);
    MainStatus("--- waiting for connections on 8080 ---", kStatusGreen);
    Shot("main");
    HandleCommand(kCmdBypass);
    Shot("bypass");
    // The command is a toggle: the second call turns bypass off again for the pictures that
    // follow.
    HandleCommand(kCmdBypass);

    HandleCommand(kCmdLogWindow);
    // The log window exists only once the command above has opened it.
    LogWindow* log = ui.Log();
    log->setGeometry(80, 260, 520, 300);
    // The first letter picks the colour and case counts: 'W' is white, 'w' is grey. "RError
    // calling listen()" stands for the text "Error calling listen()" in red.
    const char* lines[] = {"RError calling listen() - red", "WListening on port 8080 - white",
                           "wConnection stored: 3 - grey",  "GGET http://example.invalid/ HTTP/1.1 - green",
                           "YHTTP/1.1 200 OK - yellow",     "CUsing Proxy - proxy.invalid:3128 - cyan",
                           "VMatch 1: <script - magenta",   "BA $LOG text in blue"};
    for (const char* l : lines)
        LogPost(l);
    LogSetStatus("Active connections: 02");
    Shot("log");
    log->close();

    PromptShot("prompt-save", Prompt(kSavePromptTitle, kSavePromptText, MsgIcon::Question,
                                     {"&Save Changes", "&Forget Changes", "&Don't Quit"}));
    UiPrompt cert = Prompt("Sievomat SSL certificate verification error",
                           "Looks like SSL certificate for the site:\nself.example\nHas some problems...\n\n"
                           "Allow or Deny this connection",
                           MsgIcon::Warning, {"Allow", "Deny", "Allow for Session"});
    // The only prompt here with a detail text besides its message.
    cert.detail = "---- Certificate Errors ----\nSSL Verify: [0:18] self-signed certificate\n"
                  "---- Certificate Info ----\nSubject: CN=self.example\nIssuer: CN=self.example\n\n"
                  "Begins:\tDec 18 19:00:00 2026 GMT\nExpires:\tJan 17 19:00:00 2027 GMT";
    PromptShot("prompt-certificate", cert);
    PromptShot("prompt-confirm", Prompt("The Sievomat Asks...", "Block the pop-up of this page?",
                                        MsgIcon::Question, {"Yes", "No"}));
    PromptShot("prompt-alert",
               Prompt("The Sievomat Says...", "This page tried to open 3 windows.", MsgIcon::Info, {}));
    PromptShot("prompt-connections", Prompt(kIdlePromptTitle, kIdlePromptText, MsgIcon::Warning,
                                            {"&Retry", "&Kill Connections", "&Go Back"}));
    PromptShot("prompt-error", Prompt(kAppErrorTitle, "Can't open listener socket", MsgIcon::Warning, {}));
    {
        auto* add = new AddUrlDialog(0, "ads.example/banner/*", nullptr);
        add->setAttribute(Qt::WA_DeleteOnClose);
        add->open();
        Shot("prompt-add-url");
        add->reject();
    }
    test::FilterShots(Shot);
    test::ConfigShots(Shot);
    test::SkinShots(Shot);
    // The about box holds up HandleCommand until it is closed, so the picture and the closing are
    // queued first and run from the box's own event loop. The box is looked up by object name
    // because no pointer to it is at hand.
    QTimer::singleShot(0, [] {
        Shot("about");
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->objectName() == "about") static_cast<QDialog*>(t)->accept();
    });
    HandleCommand(kCmdAbout);
    return 0;
}

// Whether the icon's place on the screen shows something other than a flat colour.
QImage IconPicture(MainWindow* w) {
    QRect r = w->Tray()->Icon()->geometry();
    // Without a usable place on the screen the result is a null image, which Drawn counts as not
    // drawn.
    if (!r.isValid() || r.isEmpty()) return {};
    return Screen().copy(r).toImage();
}

// One pixel that differs from the first is enough. An empty stretch of panel in a single colour
// gives false.
bool Drawn(const QImage& img) {
    if (img.isNull()) return false;
    QRgb first = img.pixel(0, 0);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != first) return true;
    return false;
}

bool WaitFor(const std::function<bool()>& cond, int ms) {
    return QTest::qWaitFor(cond, ms);
}

// Collects all observations first and judges them together at the end, so one failed check does
// not hide the others. Only a missing icon at the start ends the run early, since the later steps
// depend on it.
int Tray(QtUi& ui) {
    ui.CreateMainWindow();
    MainWindow* w = ui.Main();
    if (!WaitFor([] { return (gApp.WinFlags & kWinTrayPresent) != 0; }, 15000)) {
        std::printf("FAIL: no tray icon while a tray host runs\n");
        return 1;
    }
    // Read before any command is sent, so it shows how the window starts.
    bool hidden = !w->isVisible();
    Shot("tray");
    QImage normal = IconPicture(w);
    HandleCommand(kCmdBypass);
    Shot("tray-bypass");
    // Must be copied while bypass is still on; the next command switches it off.
    QImage bypass = IconPicture(w);
    HandleCommand(kCmdBypass);
    std::printf("RESTART TRAY NOW\n");
    // Output to a pipe is buffered, and whoever waits for this line to restart the tray would not
    // see it in time.
    std::fflush(stdout);
    // The restart is followed in two steps, first the flag going off and then coming back. Waiting
    // only for a set flag would succeed at once with the old host.
    bool gone = WaitFor([] { return (gApp.WinFlags & kWinTrayPresent) == 0; }, 15000);
    // Read before waiting for the new host, because the check is about the time without one. If
    // the icon never went, the result is false whatever the window does.
    bool shown_meanwhile = gone && w->isVisible();
    bool back = WaitFor([] { return (gApp.WinFlags & kWinTrayPresent) != 0; }, 20000);
    // The flag may be set before the host has drawn the icon, so the picture gets an extra second.
    Settle(1000);
    Shot("tray-back");
    QImage again = IconPicture(w);
    struct Check {
        const char* what;
        bool ok;
    } checks[] = {{"the window hides into the tray", hidden},
                  {"the icon is in the screenshot", Drawn(normal)},
                  {"bypass changes its picture", Drawn(bypass) && bypass != normal},
                  {"the icon goes with its host and the window shows", shown_meanwhile},
                  {"the icon comes back with a new host", back && Drawn(again)}};
    int failed = 0;
    for (const Check& c : checks) {
        std::printf("%s: %s\n", c.ok ? "ok" : "FAIL", c.what);
        // Adds one for each check that does not hold; any count above zero makes the exit code 1.
        failed += !c.ok;
    }
    return failed ? 1 : 0;
}

} // namespace

// Exit code 2 means missing arguments, 1 a failed tray check and 0 success. Any mode other than
// "tray" takes the pictures.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: ui_screens shots|tray DIR\n");
        return 2;
    }
    std::string mode = argv[1];
    gDir = argv[2];
    QDir().mkpath(gDir);
    QApplication::setDesktopFileName("sievomat");
    QApplication app(argc, argv);
    // Windows are opened and closed throughout, and the main window may be hidden in the tray.
    // Without this, closing the last visible one would ask the application to quit.
    app.setQuitOnLastWindowClosed(false);
    app.setWindowIcon(AppIcon(true));
    // A temporary folder plays the program folder, so the run keeps away from a real
    // configuration.
    test::TempDir home;
    SetProgramFolder(home.slash());
    SetCurrentConfigPath(home.slash() + "default.cfg");
    // Set by hand, because no configuration file is read here. The tray mode relies on kSfSysTray.
    SettingsFlags = kSfEnable | kSfFilterHTML | kSfFilterHeadersOut | kSfFilterHeadersIn | kSfSysTray;
    QtUi ui;
    SetUi(&ui);
    int code = mode == "tray" ? Tray(ui) : Shots(ui);
    // The windows close while the global pointer is still set; the pointer is then cleared before
    // ui, a local, is destroyed.
    ui.Close();
    SetUi(nullptr);
    return code;
}
