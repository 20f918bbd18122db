#include "proxy/listener.h"

#include "core/app_state.h"
#include "log/log.h"
#include "platform/posix.h"
#include "platform/ui_seam.h"
#include "proxy/client.h"
#include "proxy/listen_failure.h"
#include "proxy/turn_away.h"
#include "transport/sock_addr.h"
#include "transport/sock_registry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace sievo {

PoolWatchHooks gPoolWatch;

namespace {

std::atomic<int> gListenerStatus{0};

void LogLine(const char* text) {
    if (LogWants(kLogAny)) LogPost(text);
}

// Linux also reports network errors of the waiting connection through accept, and those say
// nothing about the listening socket. An error not listed here, such as EBADF, ends the listener.
bool TransientAcceptError(int err) {
    switch (err) {
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return true;
    default:
        return false;
    }
}

std::atomic<int> gClientThreads{0};
std::atomic<int> gListenerThreads{0};

// One log line per shortage, not one per browser turned away: the first, then one a second.
void ReportShortage(const char* why) {
    static std::atomic<uint64_t> last{0};
    const uint64_t now = TickMs();
    const uint64_t before = last.load();
    // Zero means nothing was logged yet. With shortages at 5000, 5400 and 6100 ms, the first and
    // third are logged, since the time is stored just when a line is due.
    if (before != 0 && now - before < 1000) return;
    last = now;
    if (LogWants(kLogAny)) {
        char line[128];
        std::snprintf(line, sizeof line, "R** Browser connection turned away with 503: %s **", why);
        LogPost(line);
    }
}

void WarnRefused(const PeerAddr& peer) {
    char dotted[kAddrTextSize] = "?";
    PeerAddrText(peer, dotted, sizeof dotted);
    LogOpenWait();
    char line[128];
    std::snprintf(line, sizeof line, "R*** Received external connection from [%s] ***", dotted);
    LogLine(line);
    char text[512];
    std::snprintf(text, sizeof text,
                  "** WARNING **\nAn unauthorized access attempt has been\ndetected from the IP address "
                  "[%s].\nThis attempt has been blocked and the IP\nhas also been posted to the message "
                  "log\nif you wish to copy it to the clipboard.",
                  dotted);
    AppErrorBox(text);
}

// Says why the port cannot be used, wherever the user looks: the log, the status line, and
// stderr when no log shows there.
void ReportListenFailure(int port, const std::string& address, const PeerAddr& addr, int err) {
    char dotted[kAddrTextSize] = "?";
    PeerAddrText(addr, dotted, sizeof dotted);
    std::string shown = addr.sa.sa_family == AF_INET6 ? "[" + std::string(dotted) + "]" : std::string(dotted);
    if (addr.sa.sa_family == AF_UNSPEC) shown = address; // not an address at all
    const std::string text = ListenFailureText(port, shown + ":" + std::to_string(port), err);
    SetListenFailure(text);
    LogLine(("R" + text).c_str());
    MainStatus(text, kStatusRed);
    if (!LogWants(kLogAny)) std::fprintf(stderr, "sievomat: %s\n", text.c_str());
}

} // namespace

// Refusing duplicates keeps one entry per descriptor, which Has and Ready rely on when they stop
// at the first match.
int WaitSet::Add(int fd) {
    if (count >= kWaitSetMax || Has(fd)) return 0;
    fds[count++] = {fd, POLLIN, 0};
    return 1;
}

bool WaitSet::Has(int fd) const {
    for (int i = 0; i < count; ++i)
        if (fds[i].fd == fd) return true;
    return false;
}

// poll reports hang-ups and errors even though just POLLIN was asked for. They count as ready, so
// a dead connection is noticed as well as one with data.
bool WaitSet::Ready(int fd) const {
    for (int i = 0; i < count; ++i)
        if (fds[i].fd == fd) return fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL);
    return false;
}

int AccessAllowed(uint32_t peer, bool promiscuous, uint32_t low, uint32_t high) {
    uint32_t a = ntohl(peer);
    if (a == kLoopbackHost) return 1;
    // Both limits at zero mean that no range is set, which leaves loopback as the one address
    // allowed.
    if (!promiscuous || (low == 0 && high == 0)) return 0;
    return ntohl(low) <= a && a <= ntohl(high) ? 1 : 0;
}

int PeerAllowed(const PeerAddr& peer, bool promiscuous, uint32_t low, uint32_t high, uint32_t* v4) {
    if (peer.sa.sa_family == AF_INET) {
        *v4 = peer.v4.sin_addr.s_addr;
    } else if (peer.sa.sa_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&peer.v6.sin6_addr)) {
        std::memcpy(v4, peer.v6.sin6_addr.s6_addr + 12, sizeof *v4);
    } else if (peer.sa.sa_family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&peer.v6.sin6_addr)) {
        *v4 = htonl(kLoopbackHost);
    } else {
        return 0;
    }
    return AccessAllowed(*v4, promiscuous, low, high);
}

int ListenBindAddress(const std::string& text, bool promiscuous, int port, PeerAddr* out) {
    const std::string name = text.empty() ? kDefaultListenAddress : text;
    *out = PeerAddr{};
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) {
        *out = PeerFromV4(promiscuous ? htonl(INADDR_ANY) : v4.s_addr, 0);
    } else if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
        *out = PeerFromV6(promiscuous ? in6addr_any : v6, 0);
    } else {
        return 0;
    }
    SetPeerPort(*out, static_cast<uint16_t>(port));
    return 1;
}

int ClientThreadsAlive() {
    return gClientThreads.load();
}

int ListenerStatus() {
    return gListenerStatus.load();
}

int Listener(int port) {
    gListenerStatus = 0;
    std::string address;
    {
        LockHold hold(kLockConfig);
        address = gApp.ListenAddress;
    }
    const bool promiscuous = SettingsFlags & kSfPromiscuous;
    PeerAddr addr{};
    const bool numeric = ListenBindAddress(address, promiscuous, port, &addr);
    int fd = socket(numeric ? addr.sa.sa_family : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        gListenerStatus = kListenerNoSocket;
        AppErrorBox("Can't open listener socket");
        return 0;
    }
    SockListenerSet(fd);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

    // Every address of the family with Promiscuous: IPv4 peers then come as mapped addresses.
    int v6only = promiscuous ? 0 : 1;
    if (addr.sa.sa_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    const bool port_ok = port >= 1 && port <= 65535;
    if (!port_ok || !numeric || bind(fd, &addr.sa, PeerAddrLen(addr)) != 0) {
        const int err = !port_ok ? 0 : !numeric ? EADDRNOTAVAIL : errno;
        LogLine("RError binding to listener port");
        ReportListenFailure(port, address, addr, err);
        SockListenerClose(fd);
        gListenerStatus = kListenerBindFailed;
        return 0;
    }
    if (listen(fd, kListenBacklog) != 0) {
        const int err = errno;
        LogLine("RError calling listen()");
        ReportListenFailure(port, address, addr, err);
        SockListenerClose(fd);
        gListenerStatus = kListenerListenFailed;
        return 0;
    }
    gListenerStatus = kListenerListening;
    SetListenFailure("");
    if (LogWants(kLogAny)) {
        char line[64];
        std::snprintf(line, sizeof line, "WListening on port %d", port);
        LogPost(line);
    }
    char status[64];
    std::snprintf(status, sizeof status, "--- waiting for connections on %d ---", port);
    MainStatus(status, kStatusGreen);

    bool warned = false;
    SpareFd spare;
    while (!ListenStop) {
        WaitSet set;
        (void)set.Add(fd); // infallible
        if (auto add = gPoolWatch.PoolAddToSet.load()) add(set);
        int n = poll(set.fds, nfds_t(set.count), kListenWaitMs);
        if (ListenStop) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (!set.Ready(fd)) {
            if (auto check = gPoolWatch.PoolCheck.load()) check(set);
            continue;
        }
        PeerAddr peer{};
        socklen_t len = sizeof peer;
        int c = accept4(fd, &peer.sa, &len, SOCK_CLOEXEC);
        if (ListenStop) {
            if (c >= 0) close(c);
            break;
        }
        if (c < 0) {
            // A browser that gave up before we accepted, or a passing shortage of
            // descriptors, must not end the listener.
            const int err = errno;
            if (!TransientAcceptError(err)) break;
            // Out of descriptors the pending connection stays pending: polling again would
            // spin. It is turned away on the spare descriptor, or the listener rests.
            if ((err == EMFILE || err == ENFILE) && spare.TurnAwayPending(fd)) {
                ReportShortage("out of file descriptors");
                continue;
            }
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) SleepMs(kShortagePauseMs);
            continue;
        }
        uint32_t low, high;
        int max_clients;
        {
            LockHold hold(kLockConfig);
            low = gApp.AccessLow;
            high = gApp.AccessHigh;
            max_clients = gApp.MaxClients;
        }
        uint32_t a = 0;
        if (PeerAllowed(peer, SettingsFlags & kSfPromiscuous, low, high, &a)) {
            if (max_clients > 0 && gClientThreads.load() >= max_clients) {
                TurnAway(c);
                ReportShortage("MaxClients client threads busy");
                continue;
            }
            // Registered before the client thread exists, and under the same lock as the stop
            // test: a KillConnections that comes now cannot miss this socket.
            {
                LockHold hold(kLockSockRange);
                if (ListenStop) {
                    close(c);
                    break;
                }
                SockRegisterLocked(c);
            }
            gClientThreads++;
            if (!ThreadStart([c, a] {
                    StartClient(c, a);
                    gClientThreads--;
                })) {
                // Out of threads or memory for now: this browser is turned away, the listener
                // goes on and serves again once threads end.
                gClientThreads--;
                SendBusy(c);
                (void)SockRelease(c); // closing
                ReportShortage("no client thread can start");
                SleepMs(kShortagePauseMs);
                continue;
            }
            if (auto check = gPoolWatch.PoolCheck.load()) check(set);
            continue;
        }
        close(c);
        if (!warned) {
            WarnRefused(a ? PeerFromV4(a, 0) : peer); // a mapped peer is shown in IPv4 form
            warned = true;
        }
    }
    SockListenerClose(fd);
    gListenerStatus = kListenerEnded;
    return 0;
}

int ListenerStart(int port) {
    // Cleared before the thread exists, never by the listener itself: a KillConnections that
    // comes while the new listener is still binding stops it as well.
    ListenStop = false;
    gListenerThreads++;
    if (ThreadStart(
            [port] {
                Listener(port);
                gListenerThreads--;
            },
            kListenerStack))
        return 1;
    gListenerThreads--;
    return 0;
}

void KillConnections(bool restart) {
    if (ListenStop.exchange(true)) return;
    if (restart) MainStatus("-- Aborting --", kStatusRed);
    SockKillAll();
    // Outside LockTable[4]: the pool releases its sockets (taking [4]) while it holds [5].
    if (auto close_all = gPoolWatch.PoolCloseAll.load()) close_all();
    sched_yield();
    if (!restart) return;
    // The old listener ends too before a new one binds the port.
    while (gCounters.ClientCount.load() > 0 || gListenerThreads.load() > 0)
        Ui().Pump(50);
    for (uint64_t until = TickMs() + kRestartDelayMs; TickMs() < until;)
        Ui().Pump(int(until - TickMs()));
    // The same text as a client thread that cannot start: without it the proxy stops listening.
    if (!ListenerStart(Port.load())) AppErrorBox("malloc() error in start_listener");
}

} // namespace sievo
