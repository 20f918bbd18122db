#include "proxy/forward.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/app_state.h"
#include "core/header_node.h"
#include "core/proxy_entry.h"
#include "core/session.h"
#include "core/settings_flags.h"
#include "log/log.h"
#include "platform/lock_table.h"
#include "proxy/con_count.h"
#include "proxy/connect_remote.h"
#include "proxy/error_page.h"
#include "proxy/pipe_plex.h"
#include "proxy/proxy_hooks.h"
#include "proxy/proxy_log.h"
#include "proxy/reply.h"
#include "proxy/request_body.h"
#include "proxy/request_timeout.h"
#include "proxy/serve_request.h"
#include "proxy/tunnel_sniff.h"
#include "proxy/url_parse.h"
#include "text/string_helpers.h"
#include "transport/base_stage.h"
#include "transport/header_read.h"
#include "transport/header_write.h"
#include "transport/sock_ops.h"
#include "transport/stage.h"

namespace sievo {

namespace {

// A body that stops moving gives up after BodyIdleSeconds without a byte.
struct BodyIdleLimit {
    Conn& browser;
    explicit BodyIdleLimit(Conn& c) : browser(c) { browser.recv_timeout = BodyIdleSeconds(); }
    ~BodyIdleLimit() { browser.recv_timeout = 0; }
};

const char* VersionText(char letter) {
    return letter == 'W' || (SettingsFlags & kSfLowHTTP) ? "HTTP/1.0" : "HTTP/1.1";
}

void SetUrlStateOf(Conn& browser, int state) {
    if (gProxyHooks.SetUrlState) gProxyHooks.SetUrlState(browser, state);
}

const char kConnectUnsupported[] = "<span class='err1'>Connect method not supported</span><p>\n"
                                   "The following proxy...<br>\n"
                                   "<span class='err2'> %s </span><br>\n"
                                   "Doesn't appear to support this method\n";

const char kHeadTooLarge[] = "<span class='err1'>Reply head too large</span><p>\n"
                             "The server's reply headers never ended...<br>\n"
                             "<span class='err2'> %s </span><br>\n"
                             "The reply was dropped.\n";

// The body of a request sent before, to a new connection: the kept copy, or nothing when there
// was none. 0 when it cannot be sent whole.
int ResendBody(Conn& browser, Conn* remote) {
    if (!BodyResendable(browser)) return 0;
    const RequestBody* copy = browser.body;
    if (!remote || !copy || !copy->present) return 1;
    const int n = static_cast<int>(copy->bytes.size());
    return ChainWrite(*remote, copy->bytes.data(), n) == n;
}

} // namespace

int SockRequest(Conn& remote, Conn* browser_ptr) {
    Conn& browser = *browser_ptr;
    if (!ClientAlive(browser.Sock())) return 0;
    const int r = SockOpen(remote);
    if (r == 0 || (r == -1 && browser.Has(ConnFlags::LastTry))) ConnectFailed(remote, browser);
    if (r <= 0) return r;

    ProxyEntry* proxy = nullptr;
    if (remote.Has(ConnFlags::Pooled)) {
        for (ProxyEntry* p = remote.request->proxy; p; p = p->next_hop.get()) {
            if (!p->Has(ProxyMarks::Tunnel)) {
                proxy = p;
                break;
            }
        }
    } else if (OpenProxyTunnels(browser, remote, 'C', proxy, true) <= 0) {
        return 0;
    }
    const int sent = SendRequestLine(browser, remote, 'C', proxy);
    if (sent <= 0) return sent;
    return SendAndReadHead(remote, browser);
}

int OpenProxyTunnels(Conn& browser, Conn& remote, char letter, ProxyEntry*& out, bool error_pages) {
    out = nullptr;
    RequestInfo& r = *remote.request;
    for (ProxyEntry* p = r.proxy; p; p = p->next_hop.get()) {
        if (!p->Has(ProxyMarks::Tunnel) && !(remote.Has(ConnFlags::SslTunnel) && p->url_prefix.empty())) {
            out = p;
            return 1;
        }
        std::string target;
        int port;
        if (const ProxyEntry* next = p->next_hop.get()) {
            const std::uint32_t addr = next->address.load();
            if (addr) {
                char dotted[INET_ADDRSTRLEN];
                in_addr a{addr};
                target = inet_ntop(AF_INET, &a, dotted, sizeof dotted);
            } else {
                target = next->host;
            }
            port = next->port;
        } else {
            target.assign(r.host, r.host_len);
            port = r.port;
        }
        char line[kTunnelReplyLine];
        std::snprintf(line, sizeof line, "CONNECT %s:%d %s\r\nConnection: close\r\n", target.c_str(), port,
                      VersionText(letter));
        if (WriteText(remote, line) < 0) return 0;
        if (HeaderNode* auth = HeaderFind(browser.headers, "Proxy-Authorization")) {
            std::string h = auth->name + ": " + auth->value.c_str() + "\r\n";
            if (WriteText(remote, h.c_str()) < 0) return 0;
            HeaderRemove(browser.headers, auth, nullptr);
        }
        if (WriteText(remote, "\r\n") < 0 || ChainFlush(remote) < 0) return 0;

        for (bool first = true;; first = false) {
            const int n = ReadLine(remote, line, sizeof line);
            if (n <= 0) return 0;
            const bool empty = n == 2 && line[0] == '\r';
            TrimRight(line);
            if (LogWants(kLogHttpHeaders)) LogLine("%c%s", letter, empty ? "" : line);
            if (first) {
                const char* status = line;
                while (*status && *status != ' ' && *status != '\t')
                    status++;
                while (*status == ' ' || *status == '\t')
                    status++;
                if (empty || *status != '2') {
                    if (error_pages)
                        SendErrorPage(browser, "502 Cannot Connect", kConnectUnsupported,
                                      r.proxy->host.c_str());
                    return -1;
                }
            } else if (empty) {
                break; // the end of the proxy's reply
            }
        }
    }
    return 1;
}

int SendRequestLine(Conn& browser, Conn& remote, char letter, ProxyEntry* proxy) {
    RequestInfo& r = *remote.request;
    std::string line(r.method, r.method_len);
    line += ' ';
    if (!proxy || remote.Has(ConnFlags::SslTunnel)) {
        line += r.path;
    } else {
        ProxyEntry* entry = proxy;
        if (ProxyEntry* next = entry->next_hop.get()) {
            line += "http://";
            line += next->host;
            entry = next;
        }
        if (!entry->url_prefix.empty() && strncasecmp(entry->host.c_str(), r.host, r.host_len) != 0) {
            const std::string host = entry->host + ":" + std::to_string(entry->port);
            HeaderSetValue(browser.headers, "Host", host);
            line += entry->url_prefix;
        }
        line += r.url;
        // An upgrade is asked of the next hop itself.
        HeaderNode* c = r.Has(ReqFlags::Upgrade) ? nullptr : HeaderFind(browser.headers, "Connection");
        if (c) c->name = "Proxy-Connection";
    }
    if (line.size() > kRequestLineMax - kVersionRoom) line.resize(kRequestLineMax - kVersionRoom);
    line += ' ';
    line += VersionText(letter);
    line += "\r\n";
    return WriteText(remote, line.c_str()) < 0 ? -2 : 1;
}

int SendHeadersAndBody(Conn& browser, Conn* remote) {
    if (remote && !WriteHeaderBlock(*remote, browser.headers)) return 0;
    if (browser.Has(ConnFlags::BodySent)) return ResendBody(browser, remote);
    // Read from the browser once only: a retry sends the copy, or is not made.
    browser.Set(ConnFlags::BodySent);
    RequestBody* copy = remote ? browser.body : nullptr;
    if (copy) *copy = RequestBody{false, true, {}};
    BodySink sink{remote, copy};
    const BodyIdleLimit idle(browser);
    if (RequestIsChunked(browser)) {
        if (copy) copy->present = true;
        if (LogWants(kLogAny)) LogPost("GPosting chunked body...");
        return RelayChunkedBody(browser, sink);
    }
    const HeaderNode* cl = HeaderFind(browser.headers, "Content-length");
    if (!cl) return 1;
    const char* cur = cl->value.c_str();
    SkipBlanks(&cur);
    int64_t n = ParseNum(&cur);
    if (n < 0) n = 0;
    if (copy) copy->present = n > 0;
    if (remote && ChainFlush(*remote) < 0) return 0;
    if (LogWants(kLogAny)) LogLine("GPosting %lld bytes...", static_cast<long long>(n));
    const bool post_log = remote && LogWants(kLogPostedData) && gProxyHooks.AddPostLog;
    if (post_log) gProxyHooks.AddPostLog(*remote);
    const int result = RelayLengthBody(browser, sink, n);
    if (post_log && gProxyHooks.RemovePostLog) gProxyHooks.RemovePostLog(*remote);
    return result;
}

int SendAndReadHead(Conn& remote, Conn& browser) {
    SetUrlStateOf(browser, kUrlRequest);
    if (!SendHeadersAndBody(browser, &remote)) {
        if (!browser.Has(ConnFlags::TimedOut)) return -1;
        // Part of the request went out: no retry may send it again cut, and neither side can
        // go on after it.
        LogLine("R** %d Request body stalled: timed out **", browser.ConnId);
        remote.Clear(ConnFlags::KeepAlive);
        return 0;
    }
    if (ChainFlush(remote) < 0) {
        SockError(remote, "request flush");
        return -1;
    }
    SetUrlStateOf(browser, kUrlReply);
    const int got = ReadStatusLine(remote);
    if (got <= 0) // a kept-alive connection the server had closed is tried again at once
        return remote.Has(ConnFlags::Pooled) ? -1 : got;
    if (remote.status->http_major == 0 && remote.status->http_minor == 9) {
        // A kept-alive connection never carries a reply without a status line: what came is
        // left over from before, and the request goes again on another connection.
        if (remote.Has(ConnFlags::Pooled)) return -1;
        (void)HeaderAppend(remote.headers, "Server", "Unknown, missing HTTP headers"); // best-effort
        return 1;
    }
    bool over_limit = false;
    if (!ReadHeaderBlock(remote, &over_limit)) {
        LogPost("RHTTP reply headers not terminated.");
        if (over_limit) { // the rest of such a head is no body: the reply is refused
            remote.Clear(ConnFlags::KeepAlive);
            char size[32];
            std::snprintf(size, sizeof size, "over %d bytes", kMaxHeaderBlock);
            SendErrorPage(browser, "502 Bad Gateway", kHeadTooLarge, size);
            return 0;
        }
    }
    return 1;
}

namespace {

const char kRefused[] = "HTTP/1.1 403 Connection refused\r\n";
const char kEstablished[] = "HTTP/1.1 200 Connection established\r\n";
const char kCloseHead[] = "Connection: close\r\n\r\n";

// Serves a CONNECT by relaying bytes both ways without looking at them; answered: the browser
// has its 200 already (a tunnel that turned out to carry no TLS).
int PassThrough(Session& s, Conn& remote, bool answered = false) {
    Conn& browser = s.client;
    if (answered) {
        if (LogWants(kLogAny)) LogLine("GPlain tunnel to %.*s, relayed as it is", s.req.host_len, s.req.host);
    } else if (LogWants(kLogAny)) {
        char shown[kLineBufSize];
        StrCopyN(shown, s.line, sizeof shown);
        TrimRight(shown);
        LockHold hold(kLockLog);
        LogPost("W");
        LogLine("W+++SSL %d:+++", browser.ConnId);
        LogLine("GSSL Pass-Thru: %s", shown);
    }
    remote.ops = &SockOps;
    remote.Set(ConnFlags::SslTunnel);
    if (s.req.proxy && gProxyHooks.AddProxyAuth) gProxyHooks.AddProxyAuth(s);

    ProxyEntry* plain = nullptr;
    if (SockResolve(remote, nullptr) > 0 && SockOpen(remote) > 0 &&
        OpenProxyTunnels(browser, remote, 'C', plain, false) > 0) {
        if (answered || (WriteText(browser, kEstablished) >= 0 && WriteText(browser, kCloseHead) >= 0 &&
                         ChainFlush(browser) >= 0)) {
            const RelayOutsideCount relaying;
            (void)SocPipePlex(browser, remote); // closing
        }
    } else {
        LogPost("RSSL Pass-Thru Failed!");
    }
    HeaderFreeAll(browser.headers);
    remote.Clear(ConnFlags::KeepAlive);
    (void)ChainClose(remote); // closing
    return 0;
}

} // namespace

namespace {

bool IsConnect(const char* line) {
    return strncasecmp(line, "CONNECT ", 8) == 0;
}

int Refuse(Conn& browser) {
    (void)WriteText(browser, kRefused);   // closing
    (void)WriteText(browser, kCloseHead); // closing
    browser.Clear(ConnFlags::KeepAlive);
    return 0;
}

} // namespace

int HandleConnect(Session& s, Conn& remote) {
    if (!IsConnect(s.line)) return 1;
    Conn& browser = s.client;
    RequestInfo& r = s.req;
    // A tunnel inside a decrypted tunnel would start a second SSL layer on the same socket.
    if (browser.Has(ConnFlags::SslServer) || s.tunnel_plain) return Refuse(browser);

    bool refused = true;
    bool bypass = false;
    const bool head = ParseRequestLine(s) && ReadHeaderBlock(browser);
    browser.read_deadline = 0;
    if (browser.Has(ConnFlags::TimedOut)) {
        HeaderFreeAll(browser.headers);
        return AnswerRequestTimeout(browser);
    }
    if (head) {
        refused = false;
        bypass = gApp.BypassExpr && gProxyHooks.MatchBypass && gProxyHooks.MatchBypass(s);
        if (!bypass) {
            if (!r.Has(ReqFlags::NoHeadersOut) && gProxyHooks.FilterHeaders &&
                gProxyHooks.FilterHeaders(browser, s, kFilterRequestHeaders))
                refused = true;
            LogMessageHead(browser);
        }
    }
    HeaderFreeAll(browser.headers);
    if (refused) return Refuse(browser);

    const bool decrypt = !bypass && (SettingsFlags & kSfUseSSLeay) && (SettingsFlags & kSfEnable) &&
                         gProxyHooks.SslLoad && gProxyHooks.SslStartServer;
    if (!decrypt) return PassThrough(s, remote);

    // No certificate is made for a target that is no host name or address.
    if (gProxyHooks.SslHostOk && !gProxyHooks.SslHostOk(r.host, r.host_len)) return Refuse(browser);
    // Loaded before the tunnel is answered: when SSL cannot be had (the user was told why and
    // SSL filtering is now off), this tunnel passes through like the ones after it.
    if (!gProxyHooks.SslLoad()) return PassThrough(s, remote);
    if (WriteText(browser, kEstablished) < 0 || WriteText(browser, kCloseHead) < 0 || ChainFlush(browser) < 0)
        return 0;
    const TunnelStart start = SniffTunnel(browser, gApp.ClientTimeout);
    if (start == TunnelStart::Other) return PassThrough(s, remote, true);
    if (start == TunnelStart::None || (start == TunnelStart::Tls && !gProxyHooks.SslStartServer(s))) return 0;
    // Plain HTTP in the tunnel is served as any request, with the header filters.
    s.tunnel_plain = start == TunnelStart::Http;
    if (s.tunnel_plain && LogWants(kLogAny))
        LogLine("GPlain tunnel to %.*s, served as HTTP", r.host_len, r.host);
    // A tunnel that stays silent is an idle browser connection: it waits no longer than one.
    const int n = ReadRequestLine(browser, s.line, kLineBufSize);
    if (n <= 0) return 0;
    if (IsConnect(s.line)) return Refuse(browser);
    s.tunnel_host.assign(r.host, static_cast<std::size_t>(r.host_len + r.port_text_len));
    if (r.Has(ReqFlags::Rewritten)) r.tunnel_flags |= ReqFlags::Rewritten;
    return 1;
}

void TunnelUrl(Session& s) {
    RequestInfo& r = s.req;
    if (s.tunnel_host.empty()) return;
    char* path = s.line;
    while (static_cast<unsigned char>(*path) > 32)
        path++;
    while (*path == ' ')
        path++;
    const std::size_t line_len = std::strlen(s.line);
    const char* scheme = s.tunnel_plain ? "http://" : "https://";
    const std::size_t scheme_len = std::strlen(scheme);
    const std::size_t add = scheme_len + s.tunnel_host.size();
    if (line_len + add >= kLineBufSize) return;
    std::memmove(path + add, path, line_len - static_cast<std::size_t>(path - s.line) + 1);
    std::memcpy(path, scheme, scheme_len);
    std::memcpy(path + scheme_len, s.tunnel_host.data(), s.tunnel_host.size());
    if (!s.tunnel_plain) r.flags |= ReqFlags::Https;
}

} // namespace sievo
