#include "proxy/client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/app_state.h"
#include "core/session.h"
#include "core/settings_flags.h"
#include "log/log.h"
#include "platform/posix.h"
#include "platform/ui_seam.h"
#include "proxy/con_count.h"
#include "proxy/guard.h"
#include "proxy/proxy_hooks.h"
#include "proxy/proxy_install.h"
#include "proxy/proxy_log.h"
#include "proxy/request_timeout.h"
#include "proxy/serve_request.h"
#include "transport/base_stage.h"
#include "transport/header_read.h"
#include "transport/sock_ops.h"
#include "transport/sock_registry.h"
#include "transport/ssl_ops.h"
#include "transport/stage.h"

namespace sievo {

namespace {

// After the last reply the browser may still be sending (a request we did not read); closing
// with unread bytes would reset the connection and could destroy that reply in flight.
constexpr int kLingerMs = 1000;
constexpr int kLingerBytes = 1 << 20;

void Wire(Session& s, Conn& conn, int* sock, PeerAddr* peer) {
    conn.socket = sock;
    conn.peer = peer;
    conn.ops = &SockOps;
    conn.line_buf = s.line;
    conn.request = &s.req;
    conn.status = &s.reply;
    (void)AddBaseStage(conn); // best-effort
}

// A request line longer than the line buffer is cut there; the rest of it is dropped so that
// it is not taken for header lines.
void DropRestOfLine(Conn& client, int n) {
    char scratch[kLineBufSize];
    const char* line = client.line_buf;
    if (n < kLineBufSize - 2 || (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n')) return;
    int m;
    do
        m = ReadLine(client, scratch, sizeof scratch);
    while (m == kLineBufSize - 2 && !(scratch[m - 2] == '\r' && scratch[m - 1] == '\n'));
}

void LingeringClose(int sock) {
    if (sock < 0) return;
    shutdown(sock, SHUT_WR);
    char sink[4096];
    const std::uint64_t until = TickMs() + kLingerMs;
    for (int drained = 0; drained < kLingerBytes;) {
        const std::uint64_t now = TickMs();
        if (now >= until) break;
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(until - now)) <= 0) break;
        const ssize_t n = recv(sock, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0) break;
        drained += static_cast<int>(n);
    }
}

// In a decrypted tunnel close_notify tells the browser that what came before the close is all
// there is (a body that ends at the close is whole); it has to go out before the socket's end.
// A reply the server broke off ends without it, so the browser sees the cut as TLS shows one
// (SslClose comes after the socket's end and can send nothing); after a failed write the
// session has nothing more to send. A server that ended its TLS bare left the proxy unsure
// whether a body that ends at the close is whole: the browser is left as unsure.
void EndBrowserSession(Session& s) {
    if (!s.client.ssl || s.client.Has(ConnFlags::SendFailed)) return;
    if (s.remote.Has(ConnFlags::BodyBroken | ConnFlags::RecvFailed | ConnFlags::TimedOut |
                     ConnFlags::EndUnconfirmed))
        return;
    (void)SslEndSending(s.client); // closing
}

void ServeConnection(Session& s) {
    Conn& client = s.client;
    Conn& remote = s.remote;
    int reuses = 0;
    for (;;) {
        remote.flags = 0;
        const int n = ReadRequestLine(client, s.line, kLineBufSize);
        if (n <= 4) break;
        DropRestOfLine(client, n);

        SetConCount(+1);
        const int keep = ServeRequest(s, remote);
        HeaderFreeAll(s.reply.vars);
        HeaderFreeAll(client.headers);
        // A reply that did not get out whole leaves the browser out of step: no next request.
        const bool sent = ChainFlush(client) >= 0;
        const bool ended = ChainEnd(client) >= 0;
        SetConCount(-1);

        if (LogWants(kLogAny) &&
            (!s.req.Has(ReqFlags::LocalFile | ReqFlags::InfoPage) || LogWants(kLogLocalFiles)))
            LogLine("W+++CLOSE %d+++", client.ConnId);
        if (!keep || !sent || !ended || ListenStop) break;
        reuses++;
        if (LogWants(kLogMiscInfo)) LogLine("wClient Connection Reused: %d", reuses);
    }
}

} // namespace

int StartClient(int fd, uint32_t peer) {
    InstallProxyService();
    std::unique_ptr<Session> s(new (std::nothrow) Session);
    if (!s) {
        AppErrorBox("Out of memory in client thread!");
        (void)SockRelease(fd); // closing
        return 0;
    }
    if (SettingsFlags & kSfPriorityBoost) // needs the right to raise priority; best effort
        setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) - 1);

    // Reply heads and body pieces go out as they are written: no waiting for the browser's
    // delayed acknowledgement.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int client_sock = fd;
    PeerAddr client_peer{};
    client_peer.v4.sin_family = AF_INET;
    client_peer.v4.sin_addr.s_addr = peer;

    GuardedStep("StartClient", "(header)", [&] {
        ClientCount(+1);
        SockRegister(fd);
        Wire(*s, s->client, &client_sock, &client_peer);
        s->client.Set(ConnFlags::BrowserSide);
        Wire(*s, s->remote, &s->remote_socket, &s->remote_peer);
    });
    GuardedStep("StartClient", "(loop)", [&] { ServeConnection(*s); });
    GuardedStep("StartClient", "(close)", [&] {
        (void)ChainFlush(s->client); // closing
        EndBrowserSession(*s);
        LingeringClose(client_sock);
        (void)ChainClose(s->client); // closing
        (void)ChainClose(s->remote); // closing
        DestroyStages(s->client);
        DestroyStages(s->remote);
    });
    // A request that a fault cut short never reported Closed; its recent URL entry must let
    // go of the request before the Session goes.
    if (gProxyHooks.SetUrlState)
        GuardedStep("StartClient", "(close)", [&] { gProxyHooks.SetUrlState(s->client, kUrlClosed); });
    s.reset();
    ClientCount(-1);
    return 0;
}

} // namespace sievo
