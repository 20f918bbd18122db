#include "startup/app_main.h"

#include "config/config_gate.h"
#include "config/config_load.h"
#include "core/version.h"
#include "filters/blocklist.h"
#include "filters/content_install.h"
#include "filters/filter_install.h"
#include "filters/info_pages.h"
#include "filters/recent_urls.h"
#include "log/log.h"
#include "log/stderr_sink.h"
#include "platform/posix.h"
#include "platform/program_folder.h"
#include "platform/signals.h"
#include "platform/ui_headless.h"
#include "proxy/listener.h"
#include "proxy/proxy_install.h"
#include "proxy/proxy_log.h"
#include "proxy/ssl_install.h"
#include "startup/auto_run.h"
#include "startup/open_argument.h"
#include "startup/options.h"
#include "startup/run_command.h"
#include "startup/single_instance.h"
#include "transport/content_inflate.h"
#include "transport/ssl_lib.h"
#include "upstream/proxy_forward.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace sievo {
namespace {

constexpr int kListenerCheckMs = 3000; // --headless: how long to wait for the port
constexpr int kClientDrainMs = 2000;   // shutdown: how long client threads may take to end

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "sievomat: %s\n%s", message.c_str(), UsageText().c_str());
    return kExitUsage;
}

// Start-up from the main window on, the UI loop, and shutdown.
int RunProxy(AppState& state, bool headless_explicit) {
    if (!Ui().CreateMainWindow()) {
        AppCleanup(state);
        return 0;
    }
    int port = Port.load();
    if (!ListenerStart(port)) {
        // No thread, no listener: a proxy that never answers must not look as if it ran.
        AppErrorBox("Can't start the listener thread");
        AppCleanup(state);
        return kExitListenFail;
    }
    if (headless_explicit) {
        // Without a window nobody would see that the proxy is not listening.
        for (uint64_t until = TickMs() + kListenerCheckMs;
             ListenerStatus() == kListenerStarting && TickMs() < until;)
            SleepMs(5);
        if (ListenerStatus() < 0) {
            // The listener said why on stderr already; a socket that could not even be made
            // has no sentence of its own.
            if (ListenerStatus() == kListenerNoSocket)
                std::fprintf(stderr, "sievomat: Can't open listener socket (port %d)\n", port);
            AppCleanup(state);
            return kExitListenFail;
        }
    }
    if ((SettingsFlags & kSfEnableAutoRun) || (state.WinFlags & kWinArgPending)) RunAutoRun(state);
    std::string first_run = ProgramFolder() + "FirstRun.txt";
    if (FileExists(first_run)) {
        (void)FileDelete(first_run);                                    // best-effort
        (void)Ui().OpenDocument(ProgramFolder() + "help/Welcome.html"); // optional
        Ui().ShowMainWindow();
    }
    int code = Ui().Run();
    AppCleanup(state);
    return code;
}

} // namespace

void ApplyPortOverride() {
    if (int p = PortOverride.load()) Port = p;
}

int AppInit(AppState& state) {
    state.ClientTimeout = kDefaultClientTimeout;
    std::string socket_path = InstanceSocketPath(ProgramFolder(), Env("XDG_RUNTIME_DIR"));
    char cwd[4096];
    std::string handover = HandoverText(state.CmdArg, getcwd(cwd, sizeof cwd) ? cwd : "");
    int claim = SingleInstanceClaim(socket_path, handover, [](std::string text) {
        Ui().Post([text = std::move(text)] {
            // The shell may have restarted meanwhile: the tray icon is added again.
            if (SettingsFlags & kSfSysTray) Ui().TraySet(true);
            OpenArgument(text);
            Ui().SettingsChanged();
        });
    });
    // A port for this run cannot change the one that runs: say so rather than ignore it.
    if (claim == 0 && PortOverride.load() && RunningInstancePort())
        std::fprintf(stderr, "sievomat: already running on %d; --port ignored\n", RunningInstancePort());
    // Without a word a second start from a terminal looks as if it had not started at all.
    if (claim == 0 && LogWants(kLogAny))
        LogPost(
            ("WSievomat already runs for " + ProgramFolder() + ": handed it the argument [" + handover + "]")
                .c_str());
    return claim == 0 ? 0 : 1;
}

namespace {

// Set when shutdown gave up waiting for a client thread: what it may still use (the socket
// registry, the filters, the log sink, the desktop seam) must then outlive it, so the process
// ends without running its destructors.
bool gThreadsLeft = false;

// Waits until every client thread and the listener have ended; false when one is still
// running after kClientDrainMs.
bool WaitThreadsEnded() {
    const uint64_t until = TickMs() + kClientDrainMs;
    while (gCounters.ClientCount.load() > 0 || ListenerStatus() == kListenerListening) {
        if (TickMs() >= until) return false;
        SleepMs(10);
    }
    // The last client thread counts itself out under LockTable[1] and still resets the socket
    // range and logs there: once we hold the lock it has done so.
    LockHold gate(kLockConfig);
    return true;
}

} // namespace

void AppCleanup(AppState& state) {
    SingleInstanceRelease();
    KillConnections(false);
    // Client threads fail out of their dead sockets; nothing they use is freed before they end.
    const bool ended = WaitThreadsEnded();
    if (ended) {
        FreeUrlList();
        SSLeayShutdown();
        if (WaitForIdle(IdleWait::NoPrompt)) {
            FreeConfig();
            LockLeave(kLockConfig);
        }
    } else {
        gThreadsLeft = true;
        if (LogWants(kLogAny))
            LogLine("RShutdown: %d client threads did not end", gCounters.ClientCount.load());
    }
    Ui().TraySet(false);
    if (state.AutoRunPid > 0 && Ui().ProgramAlive(state.AutoRunPid)) Ui().ProgramClose(state.AutoRunPid);
    if (ended) UnloadInflate();
}

bool DisplayNamed() {
    return !Env("DISPLAY").empty() || !Env("WAYLAND_DISPLAY").empty();
}

int AppMain(int argc, char** argv, DesktopMaker desktop) {
    Options opt;
    std::string error;
    if (!ParseOptions(argc, argv, &opt, &error)) return UsageError(error);
    if (opt.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (opt.version) {
        std::printf("sievomat %s\n", kVersion);
        return 0;
    }

    (void)RaiseOpenFileLimit(); // best-effort
    FolderInputs in{opt.home, ExeFolder(), Env("XDG_CONFIG_HOME"), Env("HOME")};
    std::string folder;
    if (!FindProgramFolder(in, &folder, &error)) return UsageError(error);
    SetProgramFolder(folder);

    // Neither desktop is ever destroyed: a client thread that is slow to end may still reach
    // it while the process exits.
    UiSeam* windowed = nullptr;
    if (desktop && !opt.tool && !opt.headless && DisplayNamed()) windowed = desktop(argc, argv);
    if (windowed) {
        SetUi(windowed);
    } else {
        static HeadlessUi* ui = new HeadlessUi(opt.log);
        ui->SetAnswerLog([](const char* line) { LogPost(line); });
        SetUi(ui);
    }
    static StderrSink sink;
    // On a terminal one line per request reads better than every header block; --log=full
    // asks for the blocks.
    if (opt.log && !opt.log_full) (void)LogSetCategory(kLogHttpHeaders, false); // a valid category
    if (opt.log) (void)LogOpen(&sink);                                          // infallible

    int code = 0;
    if (opt.tool) {
        IgnoreSigpipe();
        code = opt.tool->run(opt.tool_args);
    } else {
        (void)SignalPipeOpen(); // best-effort
        gApp = AppState{};
        SettingsFlags = 0;
        gApp.CmdArg = opt.arg;
        bool config = IsConfigArg(gApp.CmdArg);
        std::string config_path;
        if (!gApp.CmdArg.empty() && !config)
            gApp.WinFlags |= kWinArgPending;
        else
            config_path = gApp.CmdArg;

        PortOverride = opt.port;
        if (AppInit(gApp)) {
            InstallUpstreamHooks();
            // Before the listener starts, so that it sees the pool's hooks from its first wait.
            InstallProxyService();
            InstallSslLayer();
            // Before the configuration: compiling a $LST names its list, MaxCapURL sizes the
            // recent URL list.
            InstallBlockListHooks();
            InitUrlList();
            InstallRecentUrlHooks();
            InstallFilterHooks();
            InstallInfoPages();
            InstallContentStages();
            InstallConfigHooks();
            InstallCommandHooks();
            (void)LoadStartupConfig(config_path); // reported
            ApplyPortOverride();
            code = RunProxy(gApp, opt.headless);
        }
    }
    if (gThreadsLeft) {
        // The log sink and the seam live on while a client thread may still reach them.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    LogClose();
    return code;
}

} // namespace sievo
