/*
 * Races TCP connects to several addresses and returns the first socket that succeeds, set back to
 * blocking mode. Attempts start in list order, spaced by the head start, and one poll loop on the
 * calling thread watches those under way. Each socket is registered when created and released if
 * it fails or loses, so only the winner passes to the caller.
 */
#include "transport/happy_connect.h"

#include "platform/posix.h"
#include "transport/sock_addr.h"
#include "transport/sock_registry.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace sievo {

namespace {

struct Attempt {
    int sock;
    int index;
};

void SetBlocking(int s, bool blocking) {
    const int fl = ::fcntl(s, F_GETFL);
    ::fcntl(s, F_SETFL, blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK));
}

// A socket with its connect under way (or already done), or kNoSocket with err set.
int StartAttempt(const PeerAddr& a, void (*prepare)(int), int& err) {
    int s = ::socket(a.sa.sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        err = errno;
        return kNoSocket;
    }
    SockRegister(s);
    // Runs before connect, so options set here already apply to the handshake.
    if (prepare) prepare(s);
    int r;
    do {
        r = ::connect(s, &a.sa, PeerAddrLen(a));
    } while (r < 0 && errno == EINTR);
    if (r == 0 || errno == EINPROGRESS) return s;
    err = errno;
    (void)SockRelease(s); // closing
    return kNoSocket;
}

} // namespace

HappyResult HappyConnect(const std::vector<PeerAddr>& addrs, int head_start_ms, int timeout_ms,
                         void (*prepare)(int sock)) {
    HappyResult out;
    std::vector<Attempt> open;
    size_t next = 0;
    const long long deadline = static_cast<long long>(TickMs()) + timeout_ms;
    long long next_start = 0; // when the next address may start; 0 = now
    while (true) {
        const long long now = static_cast<long long>(TickMs());
        // With a head start of 250 ms the second address starts at 250; if the first fails at 40
        // and nothing else is open, it starts at 40.
        if (next < addrs.size() && (open.empty() || now >= next_start)) {
            int s = StartAttempt(addrs[next], prepare, out.error);
            if (s != kNoSocket) open.push_back({s, static_cast<int>(next)});
            ++next;
            next_start = now + head_start_ms;
            continue;
        }
        if (open.empty() || now >= deadline) break;
        long long wait = deadline - now;
        // Sleeps until the deadline or the next address's start, whichever comes first.
        if (next < addrs.size() && next_start - now < wait) wait = next_start - now;
        std::vector<pollfd> fds;
        for (const Attempt& a : open)
            fds.push_back({a.sock, POLLOUT, 0});
        const int r = ::poll(fds.data(), fds.size(), static_cast<int>(wait < 0 ? 0 : wait));
        // An interrupted poll goes on: revents are still zero, so the scan below finds nothing.
        if (r < 0 && errno != EINTR) {
            out.error = errno;
            break;
        }
        // Runs backwards so that erasing an entry leaves the lower indexes of fds and open in
        // step.
        for (size_t i = fds.size(); i-- > 0;) {
            if (!fds[i].revents) continue;
            int err = 0;
            socklen_t len = sizeof err;
            // A failed connect also wakes poll; SO_ERROR tells it from a successful one.
            if (::getsockopt(open[i].sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            if (err == 0 && out.sock == kNoSocket) {
                out.sock = open[i].sock;
                out.winner = open[i].index;
            } else {
                if (err) out.error = err;
                (void)SockRelease(open[i].sock); // closing
            }
            open.erase(open.begin() + static_cast<long>(i));
        }
        if (out.sock != kNoSocket) break;
        // Every attempt so far failed: the next address need not wait out its head start.
        if (open.empty()) next_start = 0;
    }
    for (const Attempt& a : open)
        (void)SockRelease(a.sock); // closing
    if (out.sock != kNoSocket) SetBlocking(out.sock, true);
    // No attempt reported an error, as when all were still pending at the deadline.
    if (out.sock == kNoSocket && out.error == 0) out.error = ETIMEDOUT;
    return out;
}

} // namespace sievo
