#include "proxy/serve_request.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/app_state.h"
#include "core/header_node.h"
#include "core/proxy_entry.h"
#include "core/session.h"
#include "core/settings_flags.h"
#include "log/log.h"
#include "platform/posix.h"
#include "proxy/access_line.h"
#include "proxy/connect_remote.h"
#include "proxy/error_page.h"
#include "proxy/forward.h"
#include "proxy/killed_page.h"
#include "proxy/local_file.h"
#include "proxy/proxy_hooks.h"
#include "proxy/proxy_install.h"
#include "proxy/proxy_log.h"
#include "proxy/request_body.h"
#include "proxy/request_timeout.h"
#include "proxy/upgrade.h"
#include "proxy/url_parse.h"
#include "text/string_helpers.h"
#include "transport/header_read.h"
#include "transport/header_write.h"
#include "transport/sock_ops.h"
#include "transport/stage.h"

namespace sievo {

namespace {

// Longest request line shown in the 501 page and its log line.
constexpr int kBadLineShown = 255;

// Connection flags of the browser side that outlive one request.
constexpr std::uint32_t kClientKeptFlags =
    ConnFlags::BrowserSide | ConnFlags::SslTunnel | ConnFlags::SslStarted | ConnFlags::SslServer;

// Settings bits say what is on, request flags say what is skipped, so a clear setting bit sets its
// flag. With kSfEnable clear, Bypass alone is returned and the single switches are not looked at.
std::uint16_t BypassBitsFromSettings() {
    const std::uint32_t sf = SettingsFlags;
    if (!(sf & kSfEnable)) return ReqFlags::Bypass;
    std::uint16_t f = 0;
    if (!(sf & kSfFreezeGIF)) f |= ReqFlags::NoFreeze;
    if (!(sf & kSfFilterHTML)) f |= ReqFlags::NoWebFilter;
    if (!(sf & kSfFilterHeadersOut)) f |= ReqFlags::NoHeadersOut;
    if (!(sf & kSfFilterHeadersIn)) f |= ReqFlags::NoHeadersIn;
    return f;
}

void SetUrlState(Session& s, int state) {
    if (gProxyHooks.SetUrlState) gProxyHooks.SetUrlState(s.client, state);
}

void AddUrl(Session& s) {
    if (gProxyHooks.AddUrl) gProxyHooks.AddUrl(s.client);
}

int Resolve(Session& s, Conn& remote) {
    return remote.ops->resolve(remote, &s.client);
}

// The 501 page for a line that could not be parsed.
int AnswerBadRequest(Session& s) {
    if (!s.req.Has(ReqFlags::BadRequest))
        return 0; // a URL command answered, or the header block was abandoned
    LogPost("RBad Request...");
    s.line[kBadLineShown] = 0;
    TrimRight(s.line);
    // The 8 spare bytes take "R[", "]" and the terminator around at most 255 characters. The page
    // gets shown + 1, which leaves out the leading R of the log line.
    char shown[kBadLineShown + 8];
    std::snprintf(shown, sizeof shown, "R[%.*s]", kBadLineShown, s.line);
    LogPost(shown);
    SendErrorPage(s.client, "501 Not Implemented",
                  "<span class='err1'>Sievomat's brain hurts</span><p>\n"
                  "The Sievomat canna comprehend...<br>\n"
                  "<span class='err2'> %s </span><br>\n"
                  "Please don't ask it such silly things.\n",
                  shown + 1);
    return 0;
}

} // namespace

// LocalFile is tested before Https, so a request with both flags is served locally. The choice
// follows the flags of the moment and must be made again when the request's target changes.
void ChooseRemoteOps(Session& s, Conn& remote) {
    const RequestInfo& r = s.req;
    if (r.Has(ReqFlags::LocalFile))
        remote.ops = &LocalFileOps;
    else if (r.Has(ReqFlags::Https) && gProxyHooks.SslOps)
        remote.ops = gProxyHooks.SslOps;
    else
        remote.ops = &SockOps;
}

int ServeRequest(Session& s, Conn& remote) {
    InstallProxyService();
    RequestInfo& r = s.req;
    Conn& client = s.client;

    s.reply.http_major = s.reply.http_minor = 0;
    remote.ops = nullptr;
    r.proxy = nullptr;
    r.flags = BypassBitsFromSettings();
    client.flags &= kClientKeptFlags;

    const int id = ++gCounters.RequestCounter;
    client.ConnId = remote.ConnId = id;

    if ((SettingsFlags & kSfEnableProxy) && gProxyHooks.SelectProxy) r.proxy = gProxyHooks.SelectProxy(id);

    if (!HandleConnect(s, remote)) return 0;
    if (client.Has(ConnFlags::SslTunnel) || s.tunnel_plain) TunnelUrl(s);

    s.kill_note.clear();
    if (!ParseRequestLine(s)) return AnswerBadRequest(s);
    AccessLine access(s);
    client.Clear(ConnFlags::StreamCut);
    const int head = ReadHeaderBlock(client);
    client.read_deadline = 0;
    if (client.Has(ConnFlags::TimedOut)) return AnswerRequestTimeout(client); // a cut head is not sent on
    // Abandoned, or cut off by a browser that went away: no reply, the connection closes.
    if (!head || client.Has(ConnFlags::StreamCut)) return 0;
    if (!CheckRequestFraming(s)) return 0;

    if (gApp.BypassExpr && gProxyHooks.MatchBypass && gProxyHooks.MatchBypass(s)) r.flags |= ReqFlags::Bypass;
    FixHostHeader(s);
    const bool upgrade = AsksUpgrade(client.headers);
    DecideKeepAlive(client);
    while (HeaderRemove(client.headers, nullptr, "Connection")) {
    }
    while (HeaderRemove(client.headers, nullptr, "Proxy-Connection")) {
    }
    (void)HeaderAppend(client.headers, "Connection", upgrade ? "upgrade" : "keep-alive"); // best-effort

    int kill = 0;
    if (!r.Has(ReqFlags::NoHeadersOut) && gProxyHooks.FilterHeaders)
        kill = gProxyHooks.FilterHeaders(client, s, kFilterRequestHeaders);
    if (r.Has(ReqFlags::LocalFile)) r.proxy = nullptr;
    if (r.proxy && gProxyHooks.AddProxyAuth) gProxyHooks.AddProxyAuth(s);
    LogMessageHead(client);
    if (client.Has(ConnFlags::KeepAlive)) DecideKeepAlive(client);
    // The server hears the upgrade only when the header filters left it.
    if (upgrade && HeaderFind(client.headers, "Upgrade")) {
        r.flags |= ReqFlags::Upgrade;
        while (HeaderRemove(client.headers, nullptr, "Connection")) {
        }
        (void)HeaderAppend(client.headers, "Connection", "upgrade"); // best-effort
    }
    if (kill) KillRequest(s);
    if ((SettingsFlags & kSfHtmlDebug) && !r.Has(ReqFlags::HtmlFolder))
        r.flags |= ReqFlags::ViewSource | ReqFlags::Highlight;
    if (r.Has(ReqFlags::ViewSource) && gProxyHooks.StartSourceView) gProxyHooks.StartSourceView(client);

    client.Clear(ConnFlags::Redirected);
    ChooseRemoteOps(s, remote);
    r.flags |= ReqFlags::Forwarded;

    if (client.Has(ConnFlags::JumpReply)) {
        (void)SendJump(s); // best-effort
        return 0;
    }
    if (r.Has(ReqFlags::InfoPage)) return gProxyHooks.ServeInfoPage ? gProxyHooks.ServeInfoPage(s) : 0;

    AddUrl(s);
    if (!Resolve(s, remote)) {
        SetUrlState(s, kUrlClosed);
        return 0;
    }

    client.body = &s.body;
    int left = strncasecmp(r.line, "GET ", 4) == 0 ? kGetAttempts : 1;
    int result = ConnectRemote(s, remote, left--);
    while (result < 0) {
        // A request goes again only with its whole body.
        const bool resendable = BodyResendable(client);
        remote.Clear(ConnFlags::ChunkedIn | ConnFlags::ChunkedOut | ConnFlags::KeepAlive |
                     ConnFlags::RecvFailed | ConnFlags::SendFailed | ConnFlags::BodyDone |
                     ConnFlags::BodyBroken | ConnFlags::EndUnconfirmed);
        if (ListenStop || !resendable) break;
        const bool pooled = remote.Has(ConnFlags::Pooled);
        (void)ChainClose(remote); // closing
        HeaderFreeAll(remote.headers);
        if (client.Has(ConnFlags::Redirected)) {
            client.Clear(ConnFlags::Redirected);
            left++;
            ChooseRemoteOps(s, remote);
            SetUrlState(s, kUrlClosed);
            AddUrl(s);
            if (!Resolve(s, remote)) break;
        } else {
            if (left <= 0) break;
            SetUrlState(s, kUrlRetry);
            if (!pooled) {
                SleepMs(kRetryDelayMs);
                if (LogWants(kLogAny)) LogLine("RRetry %d...", id);
            }
        }
        result = ConnectRemote(s, remote, left--);
    }

    // No reply went out: the browser must not wait on this connection for one.
    if (result < 0) client.Clear(ConnFlags::KeepAlive);
    access.Finish(remote.content_kind);
    HeaderFreeAll(remote.headers);
    (void)TextSet(&s.reply.status, ""); // best-effort
    SetUrlState(s, kUrlClosed);
    (void)ChainClose(remote); // closing
    return client.Has(ConnFlags::KeepAlive) && !client.Has(ConnFlags::RecvFailed | ConnFlags::SendFailed);
}

bool DecideKeepAlive(Conn& conn) {
    const bool browser = conn.Has(ConnFlags::BrowserSide);
    int version;
    if (browser)
        version = conn.request->http_major * 256 + conn.request->http_minor;
    else
        version = conn.status->http_major * 256 + conn.status->http_minor;
    // 257 stands for HTTP/1.1, from where connections stay open by default. A header overrides
    // this: "keep-alive" holds a 1.0 connection open, and Connection, read later, wins over
    // Proxy-Connection.
    bool keep = version >= 257;

    if (browser || (conn.request && conn.request->proxy)) {
        if (HeaderNode* n = HeaderFind(conn.headers, "Proxy-Connection")) {
            keep = strcasecmp(n->value.c_str(), "close") != 0;
            HeaderRemove(conn.headers, n, nullptr);
        }
    }
    if (HeaderNode* n = HeaderFind(conn.headers, "Connection")) {
        keep = strcasecmp(n->value.c_str(), "close") != 0;
        HeaderRemove(conn.headers, n, nullptr);
        // Keep-Alive describes this hop only and must not be passed on.
        HeaderRemove(conn.headers, nullptr, "Keep-Alive");
    }
    // Applied last, so the setting beats whatever the browser's headers asked for.
    if (browser && (SettingsFlags & kSfCloseLocal)) keep = false;
    if (keep)
        conn.Set(ConnFlags::KeepAlive);
    else
        conn.Clear(ConnFlags::KeepAlive);
    return keep;
}

int FixHostHeader(Session& s) {
    const RequestInfo& r = s.req;
    if (HeaderFind(s.client.headers, "Host") && !r.Has(ReqFlags::Rewritten) &&
        !(r.tunnel_flags & ReqFlags::Rewritten))
        return 0;
    // The port text is appended as it is, so it must bring its colon, and a lone ":" is skipped by
    // the length test. ":8080" is added to the host name, ":443" under Https is not. A null host
    // gives an empty value.
    std::string host(r.host ? r.host : "", r.host ? r.host_len : 0);
    // A server on another port than the scheme's own must hear it, or the links and
    // redirects it builds from Host lose the port.
    if (r.port_text && r.port_text_len > 1 && r.port != (r.Has(ReqFlags::Https) ? 443 : 80))
        host.append(r.port_text, r.port_text_len);
    if (!HeaderSetValue(s.client.headers, "Host", host))
        return HeaderAppend(s.client.headers, "Host", host) != nullptr;
    return 1;
}

int SendJump(Session& s) {
    if (!s.client.Has(ConnFlags::JumpReply)) return 0;
    // The reply says the connection closes, and so it does.
    s.client.Clear(ConnFlags::KeepAlive);
    (void)WriteText(
        s.client, "HTTP/1.1 302 Redirect\r\nContent-Length: 0\r\nConnection: close\r\nLocation: "); // closing
    (void)WriteText(s.client, s.req.url);                                                           // closing
    (void)WriteText(s.client, "\r\n\r\n");                                                          // closing
    return 1;
}

// Only rewrites the request; ServeRequest carries on with it and picks the remote operations
// afterwards, so they fit the new URL. The extension and the old URL are read before
// RewriteRequest replaces them.
void KillRequest(Session& s) {
    char url[128];
    const bool picture = ExtensionIn(s.req, {"gif", "jpg", "jpeg", "png"}) != 0;
    if (picture) {
        std::snprintf(url, sizeof url, "http://%s/killed.gif", kLocalHostName);
    } else {
        // The page names what killed the request; the note is kept here and the page only
        // carries its number.
        const int note = KillNoteAdd(s.kill_note, s.req.url ? s.req.url : "");
        std::snprintf(url, sizeof url, "http://%s%s%d", kLocalHostName, kKilledPagePath, note);
    }
    (void)RewriteRequest(s, url, false); // once: an earlier rewrite of the line stands
    s.req.flags |= ReqFlags::Bypass;
}

} // namespace sievo
