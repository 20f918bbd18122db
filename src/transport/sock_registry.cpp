#include "transport/sock_registry.h"

#include "platform/lock_table.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace sievo {

namespace {

// Guarded by LockTable[4].
SockRange gRange;
// Never destroyed: a thread that releases its socket late must still find the registry,
// however the process ends.
std::set<int>& gSockets = *new std::set<int>;
int gDeadFd = -1;

// A socket whose peer is gone: reads see the end, writes fail, waits return at once. A killed
// socket's number is pointed at it, so the number stays taken until its owner releases it.
int DeadFd() {
    if (gDeadFd < 0) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
        close(pair[1]);
        gDeadFd = pair[0];
    }
    return gDeadFd;
}

bool IsSocket(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// LockTable[4] held.
void KillSocket(int fd) {
    if (fd < 0 || fd == gDeadFd || !IsSocket(fd)) return;
    linger off{0, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    shutdown(fd, SHUT_RDWR);
    int dead = DeadFd();
    if (dead < 0 || dup2(dead, fd) < 0) close(fd);
}

} // namespace

void SockRegisterLocked(int fd) {
    gSockets.insert(fd);
    if (fd > gRange.highest) gRange.highest = fd;
    if (gRange.lowest == 0 || fd < gRange.lowest) gRange.lowest = fd;
}

void SockListenerSet(int fd) {
    LockHold hold(kLockSockRange);
    gRange.listener = fd;
}

void SockListenerClose(int fd) {
    LockHold hold(kLockSockRange);
    if (gRange.listener == fd) gRange.listener = -1;
    close(fd);
}

void SockRegister(int fd) {
    if (fd < 0) return;
    LockHold hold(kLockSockRange);
    SockRegisterLocked(fd);
}

int SockRelease(int fd) {
    if (fd < 0) return -1;
    LockHold hold(kLockSockRange);
    gSockets.erase(fd);
    return close(fd);
}

void SockRangeReset() {
    LockHold hold(kLockSockRange);
    gRange.lowest = gRange.highest = 0;
}

SockRange SockRangeGet() {
    LockHold hold(kLockSockRange);
    return gRange;
}

int SockRegisteredCount() {
    LockHold hold(kLockSockRange);
    return int(gSockets.size());
}

void SockKillAll() {
    LockHold hold(kLockSockRange);
    KillSocket(gRange.listener);
    for (int fd : gSockets)
        KillSocket(fd);
    gSockets.clear();
    gRange = SockRange{};
}

} // namespace sievo
