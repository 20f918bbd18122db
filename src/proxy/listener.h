#pragma once

// The listener thread, access control and KillConnections (the registry of sockets it
// shuts down is transport/sock_registry.h).

#include <poll.h>

#include <sys/socket.h>

#include "core/conn.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sievo {

// The system's maximum: a burst of browser connections queues in the kernel instead of
// losing SYNs that the browser only retries a second or more later.
inline constexpr int kListenBacklog = SOMAXCONN;
inline constexpr int kListenWaitMs = 30000;     // the listener wakes at least this often
inline constexpr int kWaitSetMax = 64;          // listening socket + pooled sockets
inline constexpr size_t kListenerStack = 16384; // asked for; see kMinThreadStack
inline constexpr unsigned kRestartDelayMs = 1000;
inline constexpr uint32_t kLoopbackHost = 0x7F000001; // 127.0.0.1 in host byte order
inline constexpr const char* kDefaultListenAddress = "127.0.0.1";

// The sockets the listener waits on; entry 0 is the listening socket.
struct WaitSet {
    pollfd fds[kWaitSetMax];
    int count = 0;

    // 1 when added, 0 when full or already present.
    [[nodiscard]] int Add(int fd);
    bool Has(int fd) const;
    // True when fd is in the set and was reported readable, hung up or in error.
    [[nodiscard]] bool Ready(int fd) const;
};

// The keep-alive pool's side of the listener's wait. The pool sets these (plain assignment)
// before the listener starts; while they are empty the listener only waits on its own socket.
// Atomic, because a pool that installs them late does so while the listener runs.
struct PoolWatchHooks {
    // Adds the sockets of stored connections (each once, while the set has room); returns
    // the number of stored connections.
    std::atomic<int (*)(WaitSet& set)> PoolAddToSet{nullptr};
    // Drops stored connections that are ready in `set` or idle too long; returns how many.
    std::atomic<int (*)(const WaitSet& set)> PoolCheck{nullptr};
    // Closes every stored connection (KillConnections).
    std::atomic<void (*)()> PoolCloseAll{nullptr};
};
extern PoolWatchHooks gPoolWatch;

// The listener thread body: listens on `port` (ListenAddress, or with Promiscuous every
// address of its family), admits peers and calls StartClient on a new thread for each.
// Returns 0.
int Listener(int port);
// Starts Listener(port) on a thread of its own. 1 or 0.
[[nodiscard]] int ListenerStart(int port);

// How the latest listener run went, for start-up's check of the port.
inline constexpr int kListenerStarting = 0;
inline constexpr int kListenerListening = 1;
inline constexpr int kListenerEnded = 2;
inline constexpr int kListenerNoSocket = -1;
inline constexpr int kListenerBindFailed = -2;
inline constexpr int kListenerListenFailed = -3;
int ListenerStatus();

// Client threads started by the listener and not yet ended. A new browser connection is
// turned away with a 503 while this is at MaxClients (0 = no cap).
int ClientThreadsAlive();

// Stops the listener and makes every registered socket fail: each is shut down (blocked
// calls of other threads return at once) and its number then refers to a dead socket until
// its owner calls SockRelease. Then the pool is emptied. With restart (UI thread only): shows
// "-- Aborting --", waits for the client threads to end while the UI keeps running, waits a
// second and starts a new listener on the current Port. Does nothing while ListenStop is set.
void KillConnections(bool restart);

// The access rule: 127.0.0.1 always; with Promiscuous, low <= peer <= high compared as host
// order numbers, when a range is set. Addresses in network byte order. 1 allowed, 0 refused.
int AccessAllowed(uint32_t peer, bool promiscuous, uint32_t low, uint32_t high);

// The rule for a peer of either family: an IPv4-mapped IPv6 peer is its IPv4 address, ::1 is
// the local machine as 127.0.0.1 is, and any other IPv6 peer is refused (AccessRange holds
// IPv4 addresses only). *v4 gets the IPv4 form the client thread is told. 1 allowed, 0 refused.
int PeerAllowed(const PeerAddr& peer, bool promiscuous, uint32_t low, uint32_t high, uint32_t* v4);

// The address to bind for a ListenAddress text ("" is kDefaultListenAddress) with port; with
// promiscuous the wildcard address of its family. 1, or 0 when text is not a numeric address.
[[nodiscard]] int ListenBindAddress(const std::string& text, bool promiscuous, int port, PeerAddr* out);

} // namespace sievo
