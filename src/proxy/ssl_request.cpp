// The request operation for servers reached over SSL.
#include "core/proxy_entry.h"
#include "core/request_info.h"
#include "log/log.h"
#include "proxy/forward.h"
#include "proxy/ssl_failed_page.h"
#include "transport/sock_ops.h"
#include "transport/ssl_lib.h"
#include "transport/ssl_ops.h"
#include "transport/ssl_refusal.h"

#include <string>

namespace sievo {

namespace {

// The request's host without its port, as the certificate must name it.
std::string ServerHostName(const RequestInfo& rq) {
    if (!rq.host) return {};
    std::string h(rq.host, rq.host_len);
    if (h.empty() || h.front() != '[') h = h.substr(0, h.find(':'));
    return h;
}

} // namespace

int SslRequest(Conn& remote, Conn* browserConn) {
    if (!browserConn || !remote.request) return 0;
    Conn& browser = *browserConn;
    RequestInfo& rq = *remote.request;
    // Bytes waiting on the browser's socket are no sign that it left: the next request, or the
    // close_notify that ends its TLS sending (the TLS half-close), may follow a request at once.
    if (rq.method && rq.method[0] == 'G' && !ClientAlive(browser.Sock())) return 0;

    int opened = SockOpen(remote);
    if (opened == 0 || (opened == -1 && browser.Has(ConnFlags::LastTry))) ConnectFailed(remote, browser);
    if (opened <= 0) return opened;

    ProxyEntry* proxy = nullptr;
    if (remote.Has(ConnFlags::Pooled)) {
        // Tunnels and SSL session came with the pooled connection.
        remote.Set(ConnFlags::SslStarted);
        for (ProxyEntry* p = rq.proxy; p; p = p->next_hop.get()) {
            if (!p->url_prefix.empty()) {
                proxy = p;
                break;
            }
        }
    } else {
        remote.ops = &SockOps;
        int tunnels = OpenProxyTunnels(browser, remote, 'C', proxy, true);
        remote.ops = &SslOps;
        if (tunnels <= 0) return 0;
        if (SslStart(remote) <= 0) {
            LogPost("RFailed to establish SSL connection");
            SSL* ssl = remote.ssl ? remote.ssl->ssl.get() : nullptr;
            SendSslFailedPage(browser, rq.host ? rq.host : "", SslRefusalReasons(ssl, ServerHostName(rq)));
            return 0;
        }
    }
    int sent = SendRequestLine(browser, remote, 'C', proxy);
    if (sent <= 0) return sent;
    return SendAndReadHead(remote, browser);
}

} // namespace sievo
