// The request operation for servers reached over SSL.
#include "core/proxy_entry.h"
#include "core/request_info.h"
#include "log/log.h"
#include "proxy/error_page.h"
#include "proxy/forward.h"
#include "transport/sock_ops.h"
#include "transport/ssl_ops.h"

namespace sievo {

namespace {

constexpr const char* kSslConnectFailed = "<span class='err1'>SSL Error connecting to site</span><p>\n"
                                          "SSLeay couldn't establish a secure connection to...<br>\n"
                                          "<span class='err2'> %s </span><br>\n"
                                          "Try placing Sievomat in bypass mode.<br>\n";

} // namespace

int SslRequest(Conn& remote, Conn* browserConn) {
    if (!browserConn || !remote.request) return 0;
    Conn& browser = *browserConn;
    RequestInfo& rq = *remote.request;
    // A GET whose browser has gone is dropped with 0, which ends the retries; other methods go on
    // to the server.
    if (rq.method && rq.method[0] == 'G' && ClientAlive(browser.Sock()) != 1) return 0;

    int opened = SockOpen(remote);
    // 0 is final and gets its error page now. -1 may be tried again, so its page waits for the
    // last try.
    if (opened == 0 || (opened == -1 && browser.Has(ConnFlags::LastTry))) ConnectFailed(remote, browser);
    if (opened <= 0) return opened;

    ProxyEntry* proxy = nullptr;
    if (remote.Has(ConnFlags::Pooled)) {
        // Tunnels and SSL session came with the pooled connection.
        remote.Set(ConnFlags::SslStarted);
        // Finds the first hop with a url_prefix for the request line; on a fresh connection
        // OpenProxyTunnels is handed the variable instead.
        for (ProxyEntry* p = rq.proxy; p; p = p->next_hop.get()) {
            if (!p->url_prefix.empty()) {
                proxy = p;
                break;
            }
        }
    } else {
        // The tunnels are opened over the plain socket, since no SSL session exists yet. SslOps is
        // put back before the result is tested, so a failure leaves the right operations in place
        // too.
        remote.ops = &SockOps;
        int tunnels = OpenProxyTunnels(browser, remote, 'C', proxy, true);
        remote.ops = &SslOps;
        if (tunnels <= 0) return 0;
        if (SslStart(remote) <= 0) {
            LogPost("RFailed to establish SSL connection");
            SendErrorPage(browser, "502 Cannot Connect", kSslConnectFailed, rq.host ? rq.host : "");
            return 0;
        }
    }
    // By now both branches have a running SSL session, so the request line goes out encrypted.
    int sent = SendRequestLine(browser, remote, 'C', proxy);
    if (sent <= 0) return sent;
    return SendAndReadHead(remote, browser);
}

} // namespace sievo
