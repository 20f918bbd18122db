#include "proxy/connect_remote.h"

#include <strings.h>

#include "core/app_state.h"
#include "core/header_node.h"
#include "core/session.h"
#include "log/log.h"
#include "proxy/guard.h"
#include "proxy/proxy_hooks.h"
#include "proxy/reply.h"
#include "proxy/serve_request.h"
#include "proxy/url_parse.h"
#include "transport/base_stage.h"

namespace sievo {

namespace {

bool IsCacheBypass(const HeaderNode* n) {
    const char* v = n->value.c_str();
    return strcasecmp(v, "no-cache") == 0 || strcasecmp(v, "max-age=0") == 0;
}

// A forced browser reload fetches the full page, so that it passes the filters anew; pictures
// and applets are left to the browser's cache.
void ReloadRule(Session& s) {
    Conn& browser = s.client;
    if (browser.Has(ConnFlags::Reloaded)) return;
    const HeaderNode* n = HeaderFind(browser.headers, "Pragma");
    if (!n) n = HeaderFind(browser.headers, "Cache-Control");
    if (!n || !IsCacheBypass(n)) return;
    if (ExtensionIn(s.req, {"jpg", "swf", "jpeg", "gif", "png", "xbm", "class"})) return;
    HeaderRemove(browser.headers, nullptr, "If-Modified-Since");
    HeaderRemove(browser.headers, nullptr, "If-None-Match");
    browser.Set(ConnFlags::Reloaded);
    LogPost("WBrowser reload detected...");
}

} // namespace

int ConnectRemote(Session& s, Conn& remote, int attempts_left) {
    Conn& browser = s.client;
    if (attempts_left == 1) browser.Set(ConnFlags::LastTry);
    remote.ssl = nullptr;
    *remote.socket = kNoSocket;

    ReloadRule(s);
    SetBodyLimit(remote.chain, kBodyUnlimited);
    // A server that falls silent, before its reply or in the middle of it, is given up.
    remote.recv_timeout = gApp.ServerTimeout;
    if (gProxyHooks.SetUrlState) gProxyHooks.SetUrlState(browser, kUrlConnecting);

    const int sent =
        Guarded("ConnectRemote", "Request()", 0, [&] { return remote.ops->request(remote, &browser); });
    if (sent == 0) browser.Clear(ConnFlags::KeepAlive);
    if (sent <= 0) return sent;

    constexpr int kGoOn = 2;
    constexpr int kFault = 3;
    const int hf = Guarded("ConnectRemote", "(HF)", kFault, [&] {
        int kill = 0;
        if (!s.req.Has(ReqFlags::NoHeadersIn) && gProxyHooks.FilterHeaders)
            kill = gProxyHooks.FilterHeaders(remote, s, kFilterReplyHeaders);
        LogMessageHead(remote);
        if (kill) KillRequest(s);
        if (browser.Has(ConnFlags::JumpReply)) {
            (void)SendJump(s); // best-effort
            return 1;
        }
        if (browser.Has(ConnFlags::Redirected)) return -2;
        return kGoOn;
    });
    if (hf == kFault) {
        // No reply went out: the browser must not wait on this connection for one.
        browser.Clear(ConnFlags::KeepAlive);
        return 0;
    }
    if (hf != kGoOn) return hf;
    return RelayReply(s, remote);
}

} // namespace sievo
