#include "proxy/ssl_install.h"

#include "proxy/forward.h"
#include "proxy/proxy_hooks.h"
#include "transport/ssl_lib.h"
#include "transport/ssl_ops.h"

namespace sievo {

namespace {

// The request head's line comes from the browser end, the reply head's from the server end.
void LogStats(Conn& conn) {
    Ssl_PrintStats(conn, conn.Has(ConnFlags::BrowserSide) ? 'G' : 'Y');
}

int HasPending(const SslPair* pair) {
    SSL* ssl = pair ? pair->ssl.get() : nullptr;
    return ssl && (SSL_pending(ssl) > 0 || SSL_has_pending(ssl));
}

} // namespace

void InstallSslLayer() {
    SslOps.request = SslRequest;
    gProxyHooks.SslOps = &SslOps;
    gProxyHooks.SslLoad = SslInit;
    gProxyHooks.SslStartServer = SslStartServer;
    gProxyHooks.SslHostOk = SslTunnelHostOk;
    gProxyHooks.SslLogStats = LogStats;
    gProxyHooks.SslHasPending = HasPending;
}

} // namespace sievo
