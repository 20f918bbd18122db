#include "transport/sock_ops.h"

#include "core/request_info.h"
#include "log/log.h"
#include "platform/posix.h"
#include "platform/ui_seam.h"
#include "transport/conn_hooks.h"
#include "transport/happy_connect.h"
#include "transport/header_write.h"
#include "transport/sock_addr.h"
#include "transport/sock_registry.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace sievo {

namespace {

// The last socket error of this thread, kept apart from errno so that clean-up calls made
// after a failure do not hide it from SockError.
thread_local int t_last_sock_error = 0;

// Must run right after the failing call, before anything else can overwrite errno.
int Failed() {
    t_last_sock_error = errno;
    return -1;
}

int NoRequest(Conn&, Conn*) {
    return 0;
}

// Longest wait a poll time-out in milliseconds can hold.
constexpr int kMaxWaitSeconds = 2000000;

// Follows a status text that brings its own line end, and closes the headers with an empty line so
// that the page can come straight after. No length is given, so the end of the connection marks
// the end of the page.
constexpr const char* kErrorHead = "Content-type: text/html\r\nConnection: close\r\n\r\n";

constexpr const char* kHostNotFound = "<span class='err1'>Host Name Lookup Failed</span><p>\n"
                                      "The Sievomat couldn't find the site named...<br>\n"
                                      "<span class='err2'> %s </span><br>\n"
                                      "Check that the name is correct. If so, the site may have changed or\n"
                                      "may no longer exist.\n";

constexpr const char* kProxyConnectFailed = "<span class='err1'>Error connecting to proxy</span><p>\n"
                                            "The Sievomat couldn't connect to...<br>\n"
                                            "<span class='err2'> %s </span><br>\n"
                                            "This proxy server may be having troubles.\n";

constexpr const char* kSiteConnectFailed = "<span class='err1'>Error connecting to site</span><p>\n"
                                           "The Sievomat couldn't connect to...<br>\n"
                                           "<span class='err2'> %s </span><br>\n"
                                           "The site may be busy or the web server may be down.\n";

void WriteErrorReply(Conn& browser, const char* status, const char* snippet, const char* arg) {
    (void)WriteText(browser, "HTTP/1.1 "); // closing
    (void)WriteText(browser, status);      // closing
    (void)WriteText(browser, kErrorHead);  // closing
    // Without this hook the browser gets the status and headers with an empty body.
    if (TransportHooks().error_page) TransportHooks().error_page(browser, snippet, arg);
}

// Connect failures that no retry will mend.
bool GivesUp(int err) {
    // ECONNREFUSED is not among these, so a remote server that refuses is worth another try.
    return err == ETIMEDOUT || err == EHOSTDOWN || err == EHOSTUNREACH || err == ENETUNREACH;
}

// Polls one socket for events, with the time-out in milliseconds (-1 without limit).
int PollOne(int sock, short events, int timeout_ms, short& revents) {
    pollfd p{sock, events, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    // Set on a time-out or failure as well, so that callers never test an uninitialised value.
    revents = r > 0 ? p.revents : 0;
    return r;
}

} // namespace

ConnOps SockOps = {SockResolve, NoRequest, SockRead, SockWrite, SockClose, SockWriteBoth};

int SockResolve(Conn& conn, Conn* browser) {
    RequestInfo* rq = conn.request;
    if (!rq || !conn.peer) return 0;
    conn.candidates.clear();
    if (rq->proxy) {
        PeerAddr proxy{};
        if (!TransportHooks().proxy_resolve || !TransportHooks().proxy_resolve(conn, browser, &proxy))
            return 0;
        conn.candidates.push_back(proxy);
    } else if (rq->host) {
        const std::string name = HostName(rq->host, rq->host_len);
        if (rq->host[0] == '[' && !IsIpv6Literal(rq->host, rq->host_len)) {
            if (browser) WriteErrorReply(*browser, "400 Bad IPv6 Address\r\n", kHostNotFound, name.c_str());
            return 0;
        }
        if (!ResolveAll(name.c_str(), rq->port, conn.candidates)) {
            if (browser) WriteErrorReply(*browser, "400 Host Not Found\r\n", kHostNotFound, name.c_str());
            return 0;
        }
    } else {
        return 0;
    }
    *conn.peer = conn.candidates.front();
    return 1;
}

bool IsIpv6Literal(const char* host, size_t len) {
    size_t n = 0;
    while (host[n] && (len == 0 || n < len) && host[n] != ']')
        ++n;
    // For "[::1]:80" n stops at 4 and "::1" is parsed. The shortest address, "::", puts its
    // bracket at index 3, hence the lower limit.
    if (n < 3 || host[0] != '[' || host[n] != ']' || (len != 0 && n >= len)) return false;
    const std::string text(host + 1, n - 1);
    in6_addr a{};
    // A zone id ("%eth0") names an interface of the browser's machine, not of ours.
    return inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

std::string HostName(const char* host, size_t len) {
    size_t n = 0;
    auto in = [&](size_t i) { return host[i] && (len == 0 || i < len); };
    if (host[0] == '[') { // an IPv6 literal: its colons are not the port's
        while (in(n + 1) && host[n + 1] != ']')
            ++n;
        return std::string(host + 1, n);
    }
    // Stops at a port or a path: "example.org:8080/x" gives "example.org".
    while (in(n) && host[n] != '/' && host[n] != ':')
        ++n;
    return std::string(host, n);
}

uint32_t ResolveHost(Conn* browser, const char* name) {
    in_addr a{};
    if (inet_pton(AF_INET, name, &a) == 1) return a.s_addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    uint32_t addr = 0;
    // An empty name skips the lookup and counts as not found. The loop stops at the first nonzero
    // IPv4 address.
    if (*name && ::getaddrinfo(name, nullptr, &hints, &res) == 0) {
        for (addrinfo* ai = res; ai && !addr; ai = ai->ai_next)
            if (ai->ai_family == AF_INET) addr = reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
        ::freeaddrinfo(res);
    }
    if (addr == 0 && browser) WriteErrorReply(*browser, "400 Host Not Found\r\n", kHostNotFound, name);
    return addr;
}

namespace {

// Has to run before connect, because the receive buffer size influences the window scale that TCP
// settles in its handshake.
void PrepareServerSocket(int s) {
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // At least kSockRecvBuf: a fixed size would also switch off the kernel's own tuning, which
    // grows the buffer far beyond it on a fast path.
    int rcvbuf = 0;
    socklen_t rcvlen = sizeof rcvbuf;
    if (::getsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &rcvlen) != 0 || rcvbuf < kSockRecvBuf) {
        rcvbuf = kSockRecvBuf;
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    }
}

bool IsLoopback(const PeerAddr& a) {
    if (a.sa.sa_family == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&a.v6.sin6_addr);
    return a.v4.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
}

// Several addresses: staggered attempts, the first to connect becomes the peer.
int OpenFirstOf(Conn& conn) {
    const HappyResult r =
        HappyConnect(conn.candidates, kAttemptHeadStartMs, kConnectTimeoutMs, PrepareServerSocket);
    if (r.sock != kNoSocket) {
        *conn.socket = r.sock;
        *conn.peer = conn.candidates[static_cast<size_t>(r.winner)];
        return 1;
    }
    t_last_sock_error = r.error;
    *conn.socket = kNoSocket;
    // Stays true only when every candidate is loopback, and then the failure is final whatever the
    // error. With a remote address in the list, ECONNREFUSED gives -1 and ETIMEDOUT gives 0.
    bool local = true;
    for (const PeerAddr& a : conn.candidates)
        local = local && IsLoopback(a);
    return local || GivesUp(r.error) ? 0 : -1;
}

} // namespace

int SockOpen(Conn& conn) {
    if (!conn.socket || !conn.peer) return 0;
    // A hook that returns true must have stored its socket in conn.socket, since that number is
    // registered next. Such a socket skips both the option set-up and the connect.
    if (TransportHooks().pool_take && TransportHooks().pool_take(conn)) {
        SockRegister(*conn.socket);
        conn.Set(ConnFlags::Pooled);
        return 1;
    }
    conn.Clear(ConnFlags::Pooled);
    // With one candidate or none, conn.peer alone decides where to connect.
    if (conn.candidates.size() > 1) return OpenFirstOf(conn);
    const PeerAddr to = *conn.peer;
    int s = ::socket(to.sa.sa_family == AF_INET6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        Failed();
        *conn.socket = kNoSocket;
        AppErrorBox("Can't open client socket");
        return 0;
    }
    *conn.socket = s;
    PrepareServerSocket(s);
    // Registered before the connect, so that SockKillAll can also end a connect that is still
    // blocking.
    SockRegister(s);

    int r;
    do {
        r = ::connect(s, &to.sa, PeerAddrLen(to));
    } while (r < 0 && errno == EINTR);
    if (r == 0) return 1;
    // Saved at once: the clean-up below may change errno, and the choice between 0 and -1 depends
    // on this value.
    int err = errno;
    t_last_sock_error = err;
    // A failed socket is of no further use; the next attempt opens a new one.
    (void)SockRelease(s); // closing
    *conn.socket = kNoSocket;
    if (IsLoopback(to) || GivesUp(err)) return 0;
    return -1;
}

void ConnectFailed(Conn& conn, Conn& browser) {
    SockError(conn, "connect()");
    RequestInfo* rq = conn.request;
    const char* snippet = kSiteConnectFailed;
    const char* arg = "";
    if (rq && rq->proxy) {
        snippet = kProxyConnectFailed;
        if (TransportHooks().proxy_failed) arg = TransportHooks().proxy_failed(conn);
    } else if (rq && rq->host) {
        arg = rq->host;
    }
    // A proxy_failed hook may return null, which becomes an empty text.
    WriteErrorReply(browser, "502 Cannot Connect\r\n", snippet, arg ? arg : "");
}

int SockRead(Conn& conn, char* buf, int size) {
    int s = conn.Sock();
    if (s == kNoSocket) {
        conn.Set(ConnFlags::RecvFailed);
        return -1;
    }
    // Bytes already there are taken without a poll first; only an empty socket waits (and a
    // read past its deadline times out, bytes there or not).
    ssize_t r = -1;
    errno = EAGAIN;
    if (conn.read_deadline == 0 || TickMs() < conn.read_deadline) {
        do {
            r = ::recv(s, buf, size, MSG_DONTWAIT);
        } while (r < 0 && errno == EINTR);
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!WaitConnReadable(conn)) return -1;
        do {
            r = ::recv(s, buf, size, 0);
        } while (r < 0 && errno == EINTR);
    }
    if (r < 0) {
        Failed();
        conn.Set(ConnFlags::RecvFailed);
        return -1;
    }
    return static_cast<int>(r);
}

int SockWrite(Conn& conn, const char* data, int len) {
    int s = conn.Sock();
    // Starts as a failure so that a conn without a socket takes the same path as a failed send.
    ssize_t r = -1;
    if (s != kNoSocket) {
        do {
            // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
            // SIGPIPE, which would end the process by default. The send may accept fewer than len
            // bytes.
            r = ::send(s, data, len, MSG_NOSIGNAL);
        } while (r < 0 && errno == EINTR);
    }
    if (r < 0) {
        Failed();
        conn.Set(ConnFlags::SendFailed);
        return -1;
    }
    return static_cast<int>(r);
}

int SockWriteBoth(Conn& conn, const char* a, int an, const char* b, int bn) {
    iovec parts[2] = {{const_cast<char*>(a), static_cast<size_t>(an)},
                      {const_cast<char*>(b), static_cast<size_t>(bn)}};
    int first = 0;
    for (;;) {
        while (first < 2 && parts[first].iov_len == 0)
            ++first;
        if (first == 2) return an + bn;
        const int s = conn.Sock();
        msghdr m{};
        m.msg_iov = parts + first;
        m.msg_iovlen = static_cast<size_t>(2 - first);
        ssize_t r = -1;
        if (s != kNoSocket) {
            do {
                r = ::sendmsg(s, &m, MSG_NOSIGNAL);
            } while (r < 0 && errno == EINTR);
        }
        if (r <= 0) {
            if (r == 0) errno = EPIPE;
            Failed();
            conn.Set(ConnFlags::SendFailed);
            return -1;
        }
        for (auto left = static_cast<size_t>(r); left > 0; ++first) {
            const size_t k = std::min(left, parts[first].iov_len);
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + k;
            parts[first].iov_len -= k;
            left -= k;
            if (parts[first].iov_len > 0) break;
        }
    }
}

int SockClose(Conn& conn) {
    int s = conn.Sock();
    if (s == kNoSocket) return 0;
    if (conn.Has(ConnFlags::BrowserSide)) ::shutdown(s, SHUT_WR);
    *conn.socket = kNoSocket;
    // The conn gave up the number before this call, so it never names a descriptor that another
    // thread may already have been given. A second SockClose finds no socket and returns 0.
    return SockRelease(s);
}

int ClientAlive(int sock) {
    short ev;
    if (sock == kNoSocket || PollOne(sock, POLLIN | POLLOUT, kClientAliveWait * 1000, ev) <= 0) return 0;
    int r = (ev & POLLOUT) ? 1 : 0;
    if (ev & (POLLIN | POLLHUP | POLLERR)) {
        char c;
        ssize_t n;
        do {
            n = ::recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        // The end of the browser's data alone may be a half-close: it sent all it
        // had and still waits for the answer. Gone is a reset, or a socket shut down here.
        if (n == 0 && !(ev & (POLLHUP | POLLERR))) return r;
        if (n <= 0) return 0;
        ++r;
    }
    return r;
}

int WaitReadable(int sock, int seconds) {
    short ev;
    if (sock == kNoSocket) return 0;
    // The cap comes before the multiplication: 3000000 seconds become 2000000000 ms, which still
    // fits an int. Negative seconds become 0, an immediate check, because poll would take a
    // negative time-out as endless.
    int ms = seconds > kMaxWaitSeconds ? kMaxWaitSeconds * 1000 : std::max(seconds, 0) * 1000;
    return PollOne(sock, POLLIN, ms, ev) > 0 && ev != 0 ? 1 : 0;
}

int WaitConnReadable(Conn& conn) {
    // The shorter limit wins: a recv_timeout of 30 with a deadline 5000 ms away waits 5000 ms. A
    // deadline already passed gives 0, which is a time-out without polling even if data is
    // waiting.
    long long ms = conn.recv_timeout > 0 ? std::min(conn.recv_timeout, kMaxWaitSeconds) * 1000LL : -1;
    if (conn.read_deadline != 0) {
        const uint64_t now = TickMs();
        const long long left =
            conn.read_deadline > now ? static_cast<long long>(conn.read_deadline - now) : 0;
        if (ms < 0 || left < ms) ms = left;
    }
    // Neither limit is set, so nothing is polled and the caller's recv may block as long as it
    // likes.
    if (ms < 0) return 1;
    short ev;
    if (ms > 0 && PollOne(conn.Sock(), POLLIN, static_cast<int>(ms), ev) > 0 && ev != 0) return 1;
    conn.Set(ConnFlags::TimedOut);
    return 0;
}

// Call it on the thread where the operation failed, as the error number is kept per thread.
void SockError(Conn& conn, const char* op) {
    if (!LogWants(kLogAny)) return;
    char line[160];
    std::snprintf(line, sizeof line, "R** %d Socket Error %d for %s **", conn.ConnId, t_last_sock_error, op);
    LogPost(line);
}

} // namespace sievo
