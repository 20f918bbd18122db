#include "proxy/reply.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "core/header_node.h"
#include "core/session.h"
#include "log/log.h"
#include "proxy/guard.h"
#include "proxy/proxy_hooks.h"
#include "proxy/proxy_log.h"
#include "proxy/serve_request.h"
#include "text/string_helpers.h"
#include "transport/base_stage.h"
#include "transport/header_read.h"
#include "transport/header_write.h"
#include "transport/stage.h"

namespace sievo {

namespace {

struct KindEntry {
    const char* type;
    int kind;
};

constexpr KindEntry kKinds[] = {
    {"text/html", kKindHtml},
    {"image/gif", kKindGif},
    {"text/css", kKindCss},
    {"text/javascript", kKindScript},
    {"application/x-javascript", kKindScript},
    {"text/vbscript", kKindVbScript},
    {"multipart/x-mixed-replace", kKindHtml},
    {"text/filterable", kKindFilterable},
};

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

int ReadVersionNumber(const char*& p) {
    int v = 0;
    while (*p >= '0' && *p <= '9')
        v = (v * 10 + (*p++ - '0')) & 0xFF;
    return v;
}

// Interim replies carry no body of their own; the final status follows.
bool IsInterim(const char* status) {
    return status[0] == '1' && !StartsWith(status, "101");
}

void SkipInterimHead(Conn& remote) {
    TextBuf line;
    while (ReadHeaderLine(remote, line, kHeaderLineSize) > 2) {
    }
}

// The body stopped short of its framing (a length or chunks still to come, a reset, a broken
// chunk size line, a compressed stream that did not reach its end): whatever consumer moved
// it, the browser must not see it as whole.
bool BodyCutShort(const Conn& remote) {
    return remote.Has(ConnFlags::BodyBroken | ConnFlags::RecvFailed);
}

int MoveBody(Conn& remote, Conn& browser, int kind) {
    if (kind == kKindGif && gProxyHooks.FreezeGIF) return gProxyHooks.FreezeGIF(remote, browser);
    if ((kind == kKindHtml || (kind >= kKindScript && kind <= kKindFilterable)) && gProxyHooks.FilterPage)
        return gProxyHooks.FilterPage(remote, browser);
    return RelayBody(remote, browser);
}

} // namespace

int ReadStatusLine(Conn& remote) {
    ReplyStatus& st = *remote.status;
    char peek[8];
    if (PeekText(remote, peek, 4) < 4) return 0;
    if (std::memcmp(peek, "HTTP", 4) != 0) {
        st.http_major = 0;
        st.http_minor = 9;
        (void)TextSet(&st.status, "200 (No headers)"); // best-effort
        return 1;
    }
    TextBuf line;
    for (;;) {
        const int n = ReadHeaderLine(remote, line, kStatusLineSize);
        if (n <= 4) return 0;
        (void)TextTruncate(&line, line.length - 2); // infallible
        const char* p = line.c_str() + 4;
        int major = 1, minor = 0;
        if (*p == '/') {
            p++;
            major = ReadVersionNumber(p);
            if (*p != '.') return 0;
            p++;
            minor = ReadVersionNumber(p);
        }
        while (*p == ' ' || *p == '\t')
            p++;
        if (std::strlen(p) < 3) return 0;
        if (IsInterim(p)) {
            SkipInterimHead(remote);
            LogPost("WContinue ignored...");
            continue;
        }
        const int offset = static_cast<int>(p - line.c_str());
        if (line.length > kStatusLineCut) (void)TextTruncate(&line, kStatusLineCut); // infallible
        st.http_major = static_cast<std::uint8_t>(major);
        st.http_minor = static_cast<std::uint8_t>(minor);
        (void)TextSet(&st.status, offset < line.length ? line.c_str() + offset : ""); // best-effort
        return 1;
    }
}

int ClassifyType(const char* content_type) {
    if (!content_type) return kKindNone;
    for (const KindEntry& k : kKinds)
        if (PrefixNoCase(k.type, content_type) == 0) return k.kind;
    return kKindNone;
}

bool WriteReplyHead(Conn& browser, Conn& remote) {
    bool ok = WriteText(browser, "HTTP/1.1 ") >= 0;
    ok = ok && WriteText(browser, remote.status->status.c_str()) >= 0;
    ok = ok && WriteText(browser, "\r\n") >= 0;
    ok = ok && WriteHeaderBlock(browser, remote.headers);
    return ChainFlush(browser) >= 0 && ok;
}

int RelayBody(Conn& remote, Conn& browser) {
    std::vector<char> buf(kRelayStep);
    for (;;) {
        const int n = ChainRead(remote, buf.data(), kRelayStep);
        if (n == 0) return 1;
        if (n < 0) return 0;
        if (ChainWrite(browser, buf.data(), n) != n || ChainFlush(browser) < 0) return -1;
    }
}

int RelayReply(Session& s, Conn& remote) {
    Conn& browser = s.client;
    RequestInfo& r = s.req;
    const char* status = s.reply.status.c_str();
    const bool head = r.method_len == 4 && strncasecmp(r.method, "HEAD", 4) == 0;

    int64_t len = -1;
    if (head) {
        len = 0;
    } else if (const HeaderNode* cl = HeaderFind(remote.headers, "Content-length")) {
        const char* cur = cl->value.c_str();
        SkipBlanks(&cur);
        len = ParseDec(&cur, kLengthDigits);
        if (len >= 0 && *cur >= '0' && *cur <= '9') {
            // Too long to be read: the browser would count a length other than ours.
            len = -1;
            HeaderRemove(remote.headers, nullptr, "Content-length");
        }
        SetBodyLimit(remote.chain, len < 0 ? kBodyUnlimited : len);
    }

    DecideKeepAlive(remote);
    const HeaderNode* ct = HeaderFind(remote.headers, "Content-type");
    if (gProxyHooks.SetUrlReply) gProxyHooks.SetUrlReply(browser, ct ? ct->value.c_str() : nullptr, len);

    if (!head) {
        HeaderNode* te = HeaderFind(remote.headers, "Transfer-Encoding");
        if (te && strcasecmp(te->value.c_str(), "chunked") == 0) {
            remote.Set(ConnFlags::ChunkedIn);
            SetBodyLimit(remote.chain, 0);
            HeaderRemove(remote.headers, te, nullptr);
            if (len > 0) HeaderRemove(remote.headers, nullptr, "Content-length");
            len = -1;
        } else if (len == -1) {
            // RFC 9112 6.3: 204 and 304 replies end at their head.
            if (StartsWith(status, "304") || StartsWith(status, "204"))
                len = 0;
            else
                remote.Clear(ConnFlags::KeepAlive);
        }
    }

    int kind = kKindNone;
    if ((r.flags & ReqFlags::Bypass) != ReqFlags::Bypass && ct && len != 0)
        kind = ClassifyType(ct->value.c_str());
    if ((kind == kKindGif && r.Has(ReqFlags::NoFreeze)) || r.Has(ReqFlags::NoWebFilter) || status[0] == '3')
        kind = kKindNone;
    if (kind != kKindNone || r.Has(ReqFlags::ViewSource)) {
        const bool decodable = gProxyHooks.SetupDecoding ? gProxyHooks.SetupDecoding(remote) != 0
                                                         : !HeaderFind(remote.headers, "Content-encoding");
        if (!decodable) kind = kKindNone;
    }
    if (kind == kKindNone && r.Has(ReqFlags::ForceFilter) && !r.Has(ReqFlags::NoWebFilter)) {
        kind = ClassifyType(ct ? ct->value.c_str() : nullptr);
        if (kind == kKindNone) kind = kKindFilterable;
    }
    if (kind != kKindNone && len > 0) {
        HeaderRemove(remote.headers, nullptr, "Content-length");
        len = -1;
    }

    const bool http10 = r.http_major == 1 && r.http_minor == 0;
    if (http10 && len == -1) browser.Clear(ConnFlags::KeepAlive);
    bool chunked_mode = false;
    if (!browser.Has(ConnFlags::KeepAlive)) {
        (void)HeaderAppend(remote.headers, "Connection", "close"); // best-effort
    } else if (http10) {
        (void)HeaderAppend(remote.headers, "Connection", "keep-alive"); // best-effort
    } else if (len == -1) {
        // Without the header the body cannot be framed: it ends with the connection instead.
        if (HeaderAppend(remote.headers, "Transfer-Encoding", "chunked"))
            chunked_mode = true;
        else
            browser.Clear(ConnFlags::KeepAlive);
    }

    if (!WriteReplyHead(browser, remote)) return 0;
    if (r.Has(ReqFlags::ViewSource) && gProxyHooks.SourceMarkup)
        gProxyHooks.SourceMarkup(browser, "</pre>\r\n<hr><pre>\r\n");
    if (chunked_mode) browser.Set(ConnFlags::ChunkedOut);
    if (len == 0) {
        remote.Set(ConnFlags::BodyDone);
        return 1;
    }

    remote.content_kind = browser.content_kind = kind;
    constexpr int kFault = -1;
    const int moved =
        Guarded("ConnectRemote", "(Transfer)", kFault, [&] { return MoveBody(remote, browser, kind); });

    if (len >= 0 && !remote.Has(ConnFlags::BodyDone)) browser.Clear(ConnFlags::KeepAlive);
    // A fault, a write to the browser that failed (-1 from every body mover), or a body that
    // stopped short of its framing.
    const bool cut = BodyCutShort(remote);
    if (moved < 0 || cut) {
        // What came goes out, but without the last chunk; the connection then closes, short of
        // any length it announced. The server connection is out of step: never reused.
        if (cut && LogWants(kLogAny)) LogLine("R** %d Reply body cut short **", remote.ConnId);
        remote.Clear(ConnFlags::KeepAlive);
        browser.Clear(ConnFlags::KeepAlive);
        (void)ChainFlush(browser); // closing
        browser.Clear(ConnFlags::ChunkedOut);
    }
    return moved > 0 ? 1 : 0;
}

} // namespace sievo
