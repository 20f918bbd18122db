/*
 * Answers connections that cannot be served, using non-blocking reads and sends, and keeps one
 * descriptor in reserve to make room for accepting them.
 */
#include "proxy/turn_away.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sievo {

void SendBusy(int fd) {
    if (fd < 0) return;
    char sink[4096];
    for (int drained = 0; drained < kTurnAwayDrain;) {
        const ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0) break;
        drained += static_cast<int>(n);
    }
    (void)send(fd, kBusyReply, std::strlen(kBusyReply), MSG_DONTWAIT | MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
}

void TurnAway(int fd) {
    SendBusy(fd);
    if (fd >= 0) close(fd);
}

SpareFd::SpareFd() : fd(open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

SpareFd::~SpareFd() {
    if (fd >= 0) close(fd);
}

int SpareFd::TurnAwayPending(int listen_fd) {
    if (fd >= 0) close(fd);
    fd = -1;
    // The accepted socket may take the very descriptor just given up, so it has to be closed
    // before the spare is opened again.
    const int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) TurnAway(c);
    fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return c >= 0 ? 1 : 0;
}

} // namespace sievo
