#pragma once
// The registry of sockets in use (SockRange): what KillConnections shuts down. Every client
// and remote socket is registered when it comes into use and released with SockRelease.

namespace sievo {

// Lowest and highest socket registered since the last reset, and the listening socket.
// Guarded by LockTable[4]. The registry of sockets in use behind it is what
// KillConnections closes; the marks only describe it.
struct SockRange {
    int lowest = 0; // 0 = none
    int highest = 0;
    int listener = -1; // -1 = none
};

// Records fd as a socket in use, so that KillConnections can close it. Every client and
// remote socket is registered when it comes into use.
void SockRegister(int fd);
// Forgets fd and closes it, in one step under LockTable[4]: a registered socket must be
// closed with this, never with close() alone, or its number could be reused by a file that
// KillConnections then treats as a socket. Returns the result of close().
[[nodiscard]] int SockRelease(int fd);
// Resets the lowest/highest marks (when ClientCount drops to 0). Sockets still open stay
// registered.
void SockRangeReset();
// A copy of the marks, for tests and info pages.
SockRange SockRangeGet();
// Number of registered sockets.
int SockRegisteredCount();

// The listener's side. SockRegisterLocked is SockRegister for a caller that holds
// LockTable[4] (the listener tests its stop flag under the same lock).
void SockRegisterLocked(int fd);
// Marks fd as the listening socket.
void SockListenerSet(int fd);
// Ends the listener's use of its socket: a number that SockKillAll has not yet taken over is
// closed here.
void SockListenerClose(int fd);
// Makes the listening socket and every registered socket fail: each is shut down (blocked
// calls of other threads return at once) and its number then refers to a dead socket until
// its owner calls SockRelease. The registry and the marks are emptied.
void SockKillAll();

} // namespace sievo
