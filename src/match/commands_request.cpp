// Commands about the request: the URL parts of a matching expression, $TYPE, $CON, $JUMP,
// $RDIR, $FILTER, $USEPROXY and $SETPROXY.

#include "core/conn.h"
#include "core/request_info.h"
#include "core/session.h"
#include "log/log.h"
#include "match/command_hooks.h"
#include "match/command_support.h"
#include "match/commands.h"
#include "match/expand_replace.h"
#include "proxy/proxy_hooks.h"
#include "proxy/url_parse.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace sievo {

namespace {

// A host name reduced to its last two labels; shorter texts and those with one dot stay whole.
std::string_view LastTwoLabels(std::string_view s) {
    if (s.size() < 3) return s;
    size_t last = s.rfind('.');
    if (last == std::string_view::npos || last == 0) return s;
    size_t prev = s.rfind('.', last - 1);
    return prev == std::string_view::npos ? s : s.substr(prev + 1);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAZ(a[i]) != LowerAZ(b[i])) return false;
    return true;
}

bool HostByte(char c) {
    // The unsigned cast lets bytes from 128 up count as host bytes. The range test comes first
    // because strchr would also find a zero byte, at the end of its set.
    return static_cast<unsigned char>(c) >= '!' && !std::strchr("\"'/:>\\", c);
}

const char* MatchHost(MatchState& st, const char* pos) {
    if (!st.input || !st.input->request) return nullptr;
    const RequestInfo& rq = *st.input->request;
    if (st.peer_addr[0]) { // the page may name its server by address
        const char* p = pos;
        const char* a = st.peer_addr;
        while (*a && HaveInput(st, p) && *p == *a)
            ++p, ++a;
        // The whole address was matched, so the position after it is returned; otherwise the text
        // is tried again from pos as a host name.
        if (!*a) return p;
    }
    const char* q = pos;
    while (HaveInput(st, q) && HostByte(*q))
        ++q;
    if (q == pos) return nullptr;
    std::string_view cand = LastTwoLabels(std::string_view(pos, static_cast<size_t>(q - pos)));
    // A request host shorter than the reduced candidate cannot equal it, so it is turned down
    // before the comparison.
    if (!rq.host || rq.host_len < cand.size()) return nullptr;
    std::string_view host = LastTwoLabels(std::string_view(rq.host, rq.host_len));
    return EqualNoCase(cand, host) ? q : nullptr;
}

// The input must equal the text (without case); an absent part matches empty.
const char* MatchPart(MatchState& st, const char* pos, const char* part, long n) {
    const char* p = pos;
    // Each byte goes through HaveInput first, since the part may reach past what has been fetched.
    // With a null part or a length of 0 the loop does not run and pos comes back as a zero-width
    // match.
    for (long i = 0; part && i < n; ++i, ++p)
        if (!HaveInput(st, p) || LowerAZ(*p) != LowerAZ(part[i])) return nullptr;
    return p;
}

} // namespace

const char* CmdUrlPart(MatchState& st, const char* pos, uint8_t kind) {
    // The host test uses the input connection's request only, while the other parts may fall back
    // to the output's.
    if (kind == kCmdHost) return MatchHost(st, pos);
    const RequestInfo* rq = StateRequest(st);
    if (!rq) return nullptr;
    switch (kind) {
    case kCmdPath:
        return MatchPart(st, pos, rq->path, rq->path_len);
    case kCmdQuery:
        return MatchPart(st, pos, rq->query, rq->query_len);
    case kCmdFrag:
        return MatchPart(st, pos, rq->fragment, rq->fragment_len);
    case kCmdUrl:
        return MatchPart(st, pos, rq->url, rq->url && rq->url_end ? rq->url_end - rq->url : 0);
    }
    return nullptr;
}

int CmdType(MatchState& st, const uint8_t* ops) {
    return st.input && st.input->content_kind == ops[0];
}

int CmdCon(MatchState& st, const uint8_t* ops) {
    if (!st.output) return 0;
    unsigned x1 = GetU16(ops), y = GetU16(ops + 2), z = GetU16(ops + 4);
    // Both are divisors below, so a zero in either makes the test fail instead of dividing by it.
    if (!y || !z) return 0;
    unsigned id = static_cast<unsigned>(st.output->ConnId);
    // True for runs of z connection ids in every y runs. With y = 3, z = 2 and x1 = 1, ids 2 and 3
    // match, then 8 and 9.
    return (id / z) % y == x1;
}

int CmdJump(MatchState& st, const uint8_t* ops, bool jump) {
    Conn* out = st.output;
    // Fails once the output carries LineRewritten.
    if (!out || out->Has(ConnFlags::LineRewritten)) return 0;
    Session* s = SessionOfBrowser(out);
    if (!s) return 0;
    std::unique_ptr<char[]> url(new char[kFixedTextArea]);
    // An empty target fails like a failed expansion, before the request is touched.
    if (ExpandReplace(st, ReplaceAt(ops), url.get(), 0, kFixedTextArea) <= 0) return 0;
    if (!RewriteRequest(*s, url.get(), jump)) return 0;
    if (LogWants(kLogHttpHeaders)) {
        char line[kJumpLogLine + 1];
        // Read after the rewrite, so the line shows the request's new URL; snprintf cuts it to the
        // buffer.
        std::snprintf(line, sizeof line, "W%sTo: %s", jump ? "Jump" : "Redirect",
                      s->req.url ? s->req.url : "");
        LogPost(line);
    }
    return 1;
}

int CmdFilter(MatchState& st, const uint8_t* ops) {
    RequestInfo* rq = st.input ? st.input->request : nullptr;
    // Without a request there is nothing to mark, yet the command still succeeds, so it never
    // stops a match. Setting one flag does not clear the other.
    if (!rq) return 1;
    if (ops[0] == '1')
        rq->flags |= ReqFlags::ForceFilter;
    else
        rq->flags |= ReqFlags::Bypass;
    return 1;
}

namespace {
// The request whose proxy a filter may still choose: not once it went to forwarding.
RequestInfo* ProxyRequest(MatchState& st) {
    RequestInfo* rq = st.input ? st.input->request : nullptr;
    // A forwarded request gives null, and both proxy commands then succeed without changing its
    // proxy.
    return rq && !rq->Has(ReqFlags::Forwarded) ? rq : nullptr;
}
} // namespace

int CmdUseProxy(MatchState& st, const uint8_t* ops) {
    RequestInfo* rq = ProxyRequest(st);
    if (!rq) return 1;
    // Anything but '1' clears the proxy. With '1' a proxy already chosen is kept, and a new one is
    // selected only when there is none.
    if (ops[0] != '1')
        rq->proxy = nullptr;
    else if (!rq->proxy)
        rq->proxy = gProxyHooks.SelectProxy ? gProxyHooks.SelectProxy(st.input->ConnId) : nullptr;
    return 1;
}

int CmdSetProxy(MatchState& st, const uint8_t* ops) {
    RequestInfo* rq = ProxyRequest(st);
    if (!rq) return 1;
    int port = GetU16(ops + 2);
    const char* host = reinterpret_cast<const char*>(ops + 4);
    // The operands are a length, a port and then the host; a length of 16 gives an 11-byte host
    // name. A lookup that finds nothing stores null, replacing a proxy chosen earlier.
    rq->proxy = HookFindProxy(std::string_view(host, GetU16(ops) - 5), port);
    return 1;
}

} // namespace sievo
