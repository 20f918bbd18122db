#pragma once

// Process-wide state shared by every subsystem: AppState, SettingsFlags, LockTable and the
// counters. The configuration loader replaces the AppState fields that requests read
// (AccessLow/High, BypassExpr, UCPrefix) only under LockTable[1] with no request active.
// ClientTimeout is also read between requests, when a load may run: it is atomic.

#include "core/expr_ptr.h"
#include "core/settings_flags.h"
#include "platform/lock_table.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace sievo {

inline constexpr int kDefaultPort = 8080;
inline constexpr int kDefaultClientTimeout = 10;  // seconds
inline constexpr int kDefaultServerTimeout = 120; // seconds a server may send nothing mid-reply
// Client threads alive at once. A thread waiting for a request head costs about 30 KB resident
// (its stack is reserved, barely touched), so the cap is there for floods: a thousand slow
// browsers fit under it with room for normal requests.
inline constexpr int kDefaultMaxClients = 2048;

// Window flags owned by start-up; the user interface adds its own bits.
inline constexpr uint32_t kWinArgPending = 0x2;       // the argument waits for the AutoRun program
inline constexpr uint32_t kWinSwitchesChanged = 0x10; // filter switches flipped since the last save

// An int setting that threads read while a load may write it. Atomic, yet copied like an int,
// so that AppState stays a record that start-up and tests reset by assignment.
class SharedInt {
public:
    SharedInt(int v = 0) : v_(v) {}
    SharedInt(const SharedInt& other) : v_(other.get()) {}
    SharedInt& operator=(const SharedInt& other) {
        v_.store(other.get(), std::memory_order_relaxed);
        return *this;
    }
    SharedInt& operator=(int v) {
        v_.store(v, std::memory_order_relaxed);
        return *this;
    }
    int get() const { return v_.load(std::memory_order_relaxed); }
    operator int() const { return get(); }

private:
    std::atomic<int> v_;
};

struct AppState {
    uint32_t WinFlags = 0;
    void* MainWindow = nullptr;                      // the user interface's main window, opaque here
    std::string CmdArg;                              // the command-line argument, unquoted
    std::string AutoRun;                             // program, document or URL; empty = none
    std::string BypassURL;                           // empty = none
    ExprPtr BypassExpr;                              // BypassURL compiled; none for an empty or broken one
    std::string UCPrefix;                            // empty = none
    SharedInt ClientTimeout = kDefaultClientTimeout; // seconds between requests
    SharedInt ServerTimeout = kDefaultServerTimeout; // 0 waits without limit
    SharedInt MaxClients = kDefaultMaxClients;       // 0 = no cap
    uint32_t AccessLow = 0;                          // AccessRange, network byte order; both 0 = not set
    uint32_t AccessHigh = 0;
    std::string ListenAddress; // numeric IPv4 or IPv6 address the listener binds; empty = 127.0.0.1
    pid_t AutoRunPid = 0;      // the process that AutoRun started, 0 if none
};

// The one AppState of the process. Start-up resets it before anything else runs.
extern AppState gApp;

// Counters shared by the listener and the client threads. ClientCount and ActiveConnections
// change under LockTable[1]; they are atomic so that unlocked readers stay well defined.
struct Counters {
    std::atomic<int> RequestCounter{0};    // numbers requests 1, 2, 3 ...
    std::atomic<int> ActiveConnections{0}; // requests being served now
    std::atomic<int> ClientCount{0};       // client threads alive
};
extern Counters gCounters;

// The listening port; the configuration sets it.
inline std::atomic<int> Port{kDefaultPort};
// The port given with --port, 0 when none: it wins over every configuration loaded in this
// run, so a loader that sets Port puts this back afterwards (ApplyPortOverride does).
inline std::atomic<int> PortOverride{0};

// Set by KillConnections; the listener and every client loop stop when they see it.
inline std::atomic<bool> ListenStop{false};

// The capacity of the recent URL list (MaxCapURL of [Global]): 100 at start, kept across full
// loads. Setting it through SetMaxCapURL tells the list, which drops its oldest entries at once.
inline constexpr int kDefaultMaxCapURL = 100;
int MaxCapURL();
void SetMaxCapURL(int capacity);
// The recent URL list installs this at start-up; it is called with each new capacity.
inline std::atomic<void (*)(int)> UrlCapacityHook{nullptr};

// The current configuration file, empty until one was loaded. Any thread.
std::string CurrentConfigPath();
void SetCurrentConfigPath(std::string path);

} // namespace sievo
