#include "proxy/reply.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "core/header_node.h"
#include "core/session.h"
#include "log/log.h"
#include "proxy/error_page.h"
#include "proxy/guard.h"
#include "proxy/proxy_hooks.h"
#include "proxy/proxy_log.h"
#include "proxy/reply_framing.h"
#include "proxy/serve_request.h"
#include "proxy/upgrade.h"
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
// chunk size line, a compressed stream that did not reach its end, a server that fell silent):
// whatever consumer moved it, the browser must not see it as whole.
bool BodyCutShort(const Conn& remote) {
    return remote.Has(ConnFlags::BodyBroken | ConnFlags::RecvFailed | ConnFlags::TimedOut);
}

int MoveBody(Conn& remote, Conn& browser, int kind) {
    if (kind == kKindGif && gProxyHooks.FreezeGIF) return gProxyHooks.FreezeGIF(remote, browser);
    if ((kind == kKindHtml || (kind >= kKindScript && kind <= kKindFilterable)) && gProxyHooks.FilterPage)
        return gProxyHooks.FilterPage(remote, browser);
    return RelayBody(remote, browser);
}

const char kReplyFramingRefused[] = "<span class='err1'>Reply framing refused</span><p>\n"
                                    "The Sievomat can't tell where this reply ends...<br>\n"
                                    "<span class='err2'> %s </span><br>\n"
                                    "The server's reply can be read more than one way.\n";

// A reply head whose body can be read more than one way: the browser gets a 502 instead, and
// the server connection is not used again. Returns 0.
int RefuseReply(Session& s, Conn& remote, const char* fault) {
    if (LogWants(kLogAny)) LogLine("RReply framing refused: %s", fault);
    remote.Clear(ConnFlags::KeepAlive);
    SendErrorPage(s.client, "502 Bad Gateway", kReplyFramingRefused, fault);
    return 0;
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
    if (StartsWith(status, "101")) return RelayUpgrade(s, remote);

    // A proxy forwards no blanks before a header name's colon (RFC 9112 5.1), and reads none.
    TrimHeaderNames(remote.headers);
    // A reply to HEAD, a 204 and a 304 end at their head, whatever it says (RFC 9112 6.3).
    const bool no_body = head || StartsWith(status, "304") || StartsWith(status, "204");
    ReplyFraming framing;
    int64_t len = 0;
    if (!no_body) {
        if (!ReadReplyFraming(remote.headers, framing)) return RefuseReply(s, remote, framing.fault.c_str());
        if (framing.decode_transfer && !(gProxyHooks.DecodeTransfer && gProxyHooks.DecodeTransfer(remote)))
            return RefuseReply(s, remote, "Transfer-Encoding that cannot be decoded");
        len = framing.length;
        if (framing.chunked) {
            remote.Set(ConnFlags::ChunkedIn);
            SetBodyLimit(remote.chain, 0); // the first chunk size line comes next
        } else {
            SetBodyLimit(remote.chain, len < 0 ? kBodyUnlimited : len);
        }
    }

    // Only the close ends such a body, so over TLS only close_notify says it is whole.
    const bool until_close = !no_body && !framing.chunked && framing.length < 0;
    DecideKeepAlive(remote);
    const bool coded = framing.chunked || framing.until_close;
    // Without a length the body ends with the connection; an HTTP/1.0 reply with transfer
    // codings has faulty framing and is read once only (RFC 9112 6.1).
    if ((len == -1 && !framing.chunked) ||
        (coded && remote.status->http_major * 256 + remote.status->http_minor < 257))
        remote.Clear(ConnFlags::KeepAlive);
    const HeaderNode* ct = HeaderFind(remote.headers, "Content-type");
    if (gProxyHooks.SetUrlReply) gProxyHooks.SetUrlReply(browser, ct ? ct->value.c_str() : nullptr, len);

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
    const int64_t head_end = BytesWritten(browser);
    const int moved =
        Guarded("ConnectRemote", "(Transfer)", kFault, [&] { return MoveBody(remote, browser, kind); });
    // A chunked or filtered body's length is known only now: the recent URL list shows it.
    if (len < 0 && gProxyHooks.SetUrlLength)
        gProxyHooks.SetUrlLength(browser, BytesWritten(browser) - head_end);

    if (len >= 0 && !remote.Has(ConnFlags::BodyDone)) browser.Clear(ConnFlags::KeepAlive);
    // A fault, a write to the browser that failed (-1 from every body mover), a body that
    // stopped short of its framing, or one that ended at a close that TLS did not confirm.
    const bool cut = BodyCutShort(remote) || (until_close && remote.Has(ConnFlags::EndUnconfirmed));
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
