// The request and reply heads in the message log.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/header_node.h"
#include "core/proxy_entry.h"
#include "core/session.h"
#include "log/log.h"
#include "platform/lock_table.h"
#include "proxy/proxy_hooks.h"
#include "proxy/serve_request.h"

namespace sievo {

// Posts one head line by line: an empty line, a title with the connection's number, the request or
// status line, then the headers. conn.request must be set on both sides, conn.status only for a
// reply.
void LogMessageHead(Conn& conn) {
    if (!LogWants(kLogHttpHeaders)) return;
    const RequestInfo& r = *conn.request;
    if (r.Has(ReqFlags::LocalFile | ReqFlags::InfoPage) && !LogWants(kLogLocalFiles)) return;
    const bool browser = conn.Has(ConnFlags::BrowserSide);
    const char letter = browser ? 'G' : 'Y';

    // Held until the function returns, so that heads logged by other threads cannot mix their
    // lines with these.
    LockHold hold(kLockLog);
    if (!LogPost("W")) return;
    char line[kLineBufSize];
    // For connection 12 inside a tunnel the browser's title is "W+++SSL:GET 12+++".
    std::snprintf(line, sizeof line, "W+++%s%s%d+++", conn.Has(ConnFlags::SslTunnel) ? "SSL:" : "",
                  browser ? "GET " : "RESP ", conn.ConnId);
    LogPost(line);
    if (conn.ssl && gProxyHooks.SslLogStats) gProxyHooks.SslLogStats(conn);
    if (browser) {
        if (r.proxy) {
            std::snprintf(line, sizeof line, "CUsing Proxy - %s:%d", r.proxy->host.c_str(), r.proxy->port);
            LogPost(line);
        }
        // A CONNECT's target is its host and port; the parsed path of the tunnel is only "/".
        const bool connect = r.method_len == 7 && std::strncmp(r.method, "CONNECT", 7) == 0;
        // Host example.org and port 443 give "GCONNECT example.org:443 HTTP/1.1". Other methods
        // show the whole URL when a further proxy is used, else the path.
        if (connect && r.host)
            std::snprintf(line, sizeof line, "G%.*s %.*s:%d HTTP/%d.%d", r.method_len, r.method, r.host_len,
                          r.host, r.port, r.http_major, r.http_minor);
        else
            std::snprintf(line, sizeof line, "G%.*s %s HTTP/%d.%d", r.method_len, r.method,
                          r.proxy ? r.url : r.path, r.http_major, r.http_minor);
    } else {
        std::snprintf(line, sizeof line, "YHTTP/%d.%d %s", conn.status->http_major, conn.status->http_minor,
                      conn.status->status.c_str());
    }
    LogPost(line);

    // A growing string takes headers of any length, whereas snprintf cuts what goes into the fixed
    // buffer above.
    std::string text;
    for (const HeaderNode* n = conn.headers.first; n; n = n->next) {
        text.assign(1, letter);
        text += n->name;
        text += ": ";
        // The proxy credential never goes into the log.
        if (HeaderNameEq(n->name, "Proxy-Authorization"))
            text += "(hidden)";
        else
            text.append(n->value.c_str(), static_cast<std::size_t>(n->value.length));
        LogPost(text.c_str());
    }
}

} // namespace sievo
