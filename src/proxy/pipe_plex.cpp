#include "proxy/pipe_plex.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>

#include "core/app_state.h"
#include "core/conn.h"
#include "log/log.h"
#include "proxy/guard.h"
#include "proxy/proxy_log.h"
#include "transport/base_stage.h"
#include "transport/stage.h"

namespace sievo {

namespace {

// Longest wait a poll time-out in milliseconds can hold.
constexpr int kLongestWaitSeconds = INT_MAX / 1000;

int SendAll(int sock, const char* data, int n) {
    while (n > 0) {
        const ssize_t sent = send(sock, data, static_cast<std::size_t>(n), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return 0;
        data += sent;
        n -= static_cast<int>(sent);
    }
    return 1;
}

// Bytes a side's base stage read ahead (a client that did not wait for the tunnel's reply,
// or a proxy's reply that came with the first tunnel bytes) go out before the raw relay.
int SendReadAhead(Conn& from, int to_sock) {
    const std::string_view held = HeldInput(from);
    if (held.empty()) return 1;
    const int ok = SendAll(to_sock, held.data(), static_cast<int>(held.size()));
    DropHeldInput(from);
    return ok;
}

// Once the browser ended its sending only the server's answer is awaited, and a server that
// stays silent that long (ServerTimeout, 0 = without limit) is given up as in a reply.
int AnswerWaitMs() {
    const int t = gApp.ServerTimeout;
    return t > 0 ? std::min(t, kLongestWaitSeconds) * 1000 : -1;
}

// One direction of the relay: its sockets, and the byte that ends the line end its head left
// open (dropped when it starts the first bytes that come, see TakePartner).
struct Way {
    int from;
    int to;
    char partner;
};

// 1 to go on, 0 when the side ended its sending, -1 when it failed to receive, -2 when the
// send failed.
int Move(Way& w, char* buf) {
    ssize_t n;
    do
        n = recv(w.from, buf, kPipeStep, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    if (n == 0) return 0;
    const int skip = w.partner != 0 && buf[0] == w.partner ? 1 : 0;
    w.partner = 0;
    return SendAll(w.to, buf + skip, static_cast<int>(n) - skip) ? 1 : -2;
}

} // namespace

int SocPipePlex(Conn& browser, Conn& remote) {
    const int b = browser.Sock();
    const int r = remote.Sock();
    if (b < 0 || r < 0) return 0;
    if (!SendReadAhead(browser, r) || !SendReadAhead(remote, b)) return 0;
    Way up{b, r, TakePartner(browser)};
    Way down{r, b, TakePartner(remote)};
    char buf[kPipeStep];
    // A browser that ended its sending may still wait for the answer (a half-close): the server
    // hears the end, and its side is relayed on until it closes.
    bool browser_sending = true;
    for (;;) {
        pollfd fds[2] = {{browser_sending ? b : -1, POLLIN, 0}, {r, POLLIN, 0}};
        const int wait_ms = browser_sending ? -1 : AnswerWaitMs();
        const int ready = Guarded("SocPipePlex", "select()", -1, [&] { return poll(fds, 2, wait_ms); });
        if (ready < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (ready == 0) {
            if (LogWants(kLogAny))
                LogLine("R** %d Server silent after the browser's end of sending: timed out **",
                        browser.ConnId);
            return 0;
        }
        if ((fds[0].revents | fds[1].revents) & (POLLERR | POLLNVAL)) return 0;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            const int m = Guarded("SocPipePlex", "r/s 1", 1, [&] { return Move(up, buf); });
            if (m == 0) {
                browser_sending = false;
                shutdown(r, SHUT_WR);
            } else if (m < 0) {
                return m == -1 ? 1 : 0;
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            const int m = Guarded("SocPipePlex", "r/s 2", 1, [&] { return Move(down, buf); });
            if (m <= 0) return m == -2 ? 0 : 1;
        }
    }
}

} // namespace sievo
