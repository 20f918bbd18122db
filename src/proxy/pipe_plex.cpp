#include "proxy/pipe_plex.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "core/conn.h"
#include "log/log.h"
#include "proxy/guard.h"
#include "proxy/proxy_log.h"
#include "transport/base_stage.h"
#include "transport/ssl_ops.h"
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

// The server hears the browser's end of sending as the browser said it: under SSL first
// close_notify (the data ended there and was not cut off), then the socket's own end.
void PassEnd(Conn& to) {
    if (to.ssl) (void)SslEndSending(to); // best-effort: the socket's end follows anyway
    shutdown(to.Sock(), SHUT_WR);
}

// One direction of the relay: its ends, and the byte that ends the line end its head left
// open (dropped when it starts the first bytes that come, see TakePartner; raw relay only).
struct Way {
    Conn& from;
    Conn& to;
    char partner;
};

// How a relay moves a piece: 1 to go on, 0 when the side ended its sending, -1 when it failed
// to receive, -2 when the send failed.
using MoveFn = int (*)(Way& w, char* buf);
// Whether a side's next read cannot wait though its socket may show nothing.
using HoldsFn = bool (*)(Conn& c);

int SockMove(Way& w, char* buf) {
    ssize_t n;
    do
        n = recv(w.from.Sock(), buf, kPipeStep, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    if (n == 0) return 0;
    const int skip = w.partner != 0 && buf[0] == w.partner ? 1 : 0;
    w.partner = 0;
    return SendAll(w.to.Sock(), buf + skip, static_cast<int>(n) - skip) ? 1 : -2;
}

int ChainMove(Way& w, char* buf) {
    const int n = ChainRead(w.from, buf, kPipeStep);
    if (n <= 0) return n;
    return ChainWrite(w.to, buf, n) == n && ChainFlush(w.to) >= 0 ? 1 : -2;
}

// Bytes read ahead by the base stage, or under SSL bytes decrypted and waiting (which no poll
// of the socket shows) or a whole record.
bool ChainHolds(Conn& c) {
    return !HeldInput(c).empty() || (c.ssl && SslInputAtHand(c) == 1);
}

// Both directions until one side ends. A browser that ended its sending may still wait for the
// answer (a half-close): the server hears the end, and its side is relayed on until it closes
// or stays silent for ServerTimeout. Steps are guarded under the name module.
int Relay(const char* module, Way& up, Way& down, MoveFn move, HoldsFn holds) {
    Conn& browser = up.from;
    std::vector<char> buf(kPipeStep);
    bool browser_sending = true;
    for (;;) {
        bool up_ready = browser_sending && holds && holds(browser);
        bool down_ready = holds && holds(down.from);
        if (!up_ready && !down_ready) {
            pollfd fds[2] = {{browser_sending ? browser.Sock() : -1, POLLIN, 0},
                             {down.from.Sock(), POLLIN, 0}};
            const int wait_ms = browser_sending ? -1 : AnswerWaitMs();
            const int ready = Guarded(module, "select()", -1, [&] { return poll(fds, 2, wait_ms); });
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
            up_ready = fds[0].revents & (POLLIN | POLLHUP);
            down_ready = fds[1].revents & (POLLIN | POLLHUP);
        }
        if (up_ready) {
            const int m = Guarded(module, "r/s 1", 1, [&] { return move(up, buf.data()); });
            if (m == 0) {
                browser_sending = false;
                PassEnd(up.to);
            } else if (m < 0) {
                return m == -1 ? 1 : 0;
            }
        }
        if (down_ready) {
            const int m = Guarded(module, "r/s 2", 1, [&] { return move(down, buf.data()); });
            if (m <= 0) return m == -2 ? 0 : 1;
        }
    }
}

} // namespace

int SocPipePlex(Conn& browser, Conn& remote) {
    if (browser.Sock() < 0 || remote.Sock() < 0) return 0;
    if (!SendReadAhead(browser, remote.Sock()) || !SendReadAhead(remote, browser.Sock())) return 0;
    Way up{browser, remote, TakePartner(browser)};
    Way down{remote, browser, TakePartner(remote)};
    return Relay("SocPipePlex", up, down, SockMove, nullptr);
}

int ChainPipePlex(Conn& browser, Conn& remote) {
    if (!browser.ssl && !remote.ssl) return SocPipePlex(browser, remote);
    if (browser.Sock() < 0 || remote.Sock() < 0) return 0;
    SetBodyLimit(browser.chain, kBodyUnlimited);
    SetBodyLimit(remote.chain, kBodyUnlimited);
    // The relay's own waits bound the sides; a read starts only when its bytes are at hand.
    browser.recv_timeout = remote.recv_timeout = 0;
    Way up{browser, remote, 0};
    Way down{remote, browser, 0};
    return Relay("ChainPipePlex", up, down, ChainMove, ChainHolds);
}

} // namespace sievo
