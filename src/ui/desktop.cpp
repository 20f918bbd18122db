#include "ui/desktop.h"

#include "log/log.h"
#include "platform/posix.h"
#include "platform/signals.h"
#include "platform/ui_headless.h"
#include "startup/app_main.h"
#include "ui/app_icon.h"
#include "ui/qt_ui.h"

#include <QApplication>
#include <QSocketNotifier>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>

namespace sievo {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// An X display answers a connection (libxcb is there wherever Qt's X11 platform is).
bool X11Reachable() {
    void* lib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(lib, "xcb_connect"));
    auto has_error = reinterpret_cast<HasError>(dlsym(lib, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(lib, "xcb_disconnect"));
    bool ok = false;
    if (connect && has_error && disconnect) {
        void* c = connect(nullptr, nullptr);
        ok = c && has_error(c) == 0;
        if (c) disconnect(c);
    }
    dlclose(lib);
    return ok;
}

bool WaylandReachable() {
    std::string name = Env("WAYLAND_DISPLAY");
    if (name.empty()) return false;
    if (name.front() != '/') name = Env("XDG_RUNTIME_DIR") + "/" + name;
    return access(name.c_str(), R_OK | W_OK) == 0;
}

QtUi* gQtUi = nullptr;

// The rest of the run without a desktop: a headless UI thread until a signal ends it.
[[noreturn]] void ServeWithoutWindows() {
    static HeadlessUi* headless = new HeadlessUi(false);
    SetUi(headless);
    if (gQtUi) gQtUi->Release();
    int code = headless->Run();
    AppCleanup(gApp);
    LogClose();
    _exit(code);
}

// Qt ends the process when its display connection breaks (its X11 reader thread calls exit).
// The proxy serves on: that thread never returns, and the UI thread leaves Qt's loop for good.
void OnQtMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    std::string line = text.toStdString();
    bool broken = type == QtFatalMsg || line.find("connection broke") != std::string::npos;
    if (!broken) {
        // Platforms without a window manager say so for every raise and resize: not news.
        if (type != QtDebugMsg && type != QtInfoMsg &&
            line.find("This plugin does not support") == std::string::npos)
            StderrLine("Qt: " + line);
        return;
    }
    static std::atomic<bool> gone{false};
    if (!gone.exchange(true)) {
        StderrLine("sievomat: the desktop went away (" + line + "); serving on without windows");
        if (gQtUi) {
            gQtUi->Release();
            if (gQtUi->OnUiThread()) ServeWithoutWindows();
        }
        QMetaObject::invokeMethod(
            qApp, [] { ServeWithoutWindows(); }, Qt::QueuedConnection);
    }
    for (;;)
        pause();
}

} // namespace

bool DisplayReachable() {
    std::string platform = Env("QT_QPA_PLATFORM");
    if (!platform.empty() && platform.find("xcb") == std::string::npos &&
        platform.find("wayland") == std::string::npos)
        return true; // offscreen, vnc ...: nothing to connect to first
    return (!Env("DISPLAY").empty() && X11Reachable()) || WaylandReachable();
}

UiSeam* MakeDesktop(int& argc, char** argv) {
    if (!DisplayReachable()) {
        StderrLine("sievomat: the display cannot be reached; running without windows");
        return nullptr;
    }
    qInstallMessageHandler(OnQtMessage);
    QApplication::setApplicationName("Sievomat");
    QApplication::setDesktopFileName(kAppId);
    static QApplication* app = new QApplication(argc, argv);
    app->setQuitOnLastWindowClosed(false);
    app->setWindowIcon(AppIcon(true));
    gQtUi = new QtUi;
    int fd = SignalPipeOpen();
    if (fd >= 0) {
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, app);
        QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
            while (int sig = SignalPipeTake())
                if (sig == SIGINT || sig == SIGTERM) QCoreApplication::exit(0);
        });
    }
    return gQtUi;
}

} // namespace sievo
