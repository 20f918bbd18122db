// Lists in the browser blockers' syntax inside the blocklist table: reading the file, and the
// $LST lookup with the request's type and source.

#include "filters/blocklist.h"
#include "filters/blocklist_abp.h"
#include "filters/public_suffix.h"
#include "filters/request_kind.h"

#include "core/conn.h"
#include "core/request_info.h"
#include "log/log.h"
#include "match/command_support.h"
#include "match/matcher_input.h"

#include <cstring>

namespace sievo {

namespace {

// Where a URL written in a page ends.
bool UrlStop(uint8_t c) {
    return c <= 32 || c == '"' || c == '\'' || c == '<' || c == '>';
}

const Conn* BrowserConn(const MatchState& st) {
    for (const Conn* c : {st.input, st.output})
        if (c && c->Has(ConnFlags::BrowserSide)) return c;
    return nullptr;
}

} // namespace

int LoadAbpBlockList(BlockList& list, std::FILE* f, long limit, const std::atomic<bool>* cancel) {
    AbpBuilder b;
    std::string line;
    int lines = 0;
    char buf[4096];
    bool more = true;
    long offset = 0; // of the next line
    while (more && offset < limit && !(cancel && cancel->load(std::memory_order_relaxed))) {
        line.clear();
        for (;;) {
            if (!std::fgets(buf, sizeof buf, f)) {
                more = false;
                break;
            }
            size_t n = std::strlen(buf);
            offset += static_cast<long>(n);
            bool ended = n && buf[n - 1] == '\n';
            // Overlong lines are kept only up to a bound; the builder counts them as bad.
            if (line.size() <= static_cast<size_t>(kAbpLineMax)) line.append(buf, ended ? n - 1 : n);
            if (ended) break;
        }
        if (!more && line.empty()) break;
        b.Line(line, ++lines);
    }
    list.abp = b.Finish();
    // Parties are decided on the suffix list: read now rather than by the first request.
    EnsurePublicSuffixList();
    list.item_count = list.abp->counts.network + list.abp->counts.exceptions + list.abp->counts.hiding;
    return lines;
}

const char* MatchAbpBlockList(BlockList& list, MatchState& st) {
    const AbpList& abp = *list.abp;
    const char* p = st.position;
    const char* q = p;
    while (Consumable(st, q) && !UrlStop(static_cast<uint8_t>(*q)))
        ++q;
    const RequestInfo* rq = StateRequest(st);
    bool own_url = rq && rq->host == p && rq->url_end;
    std::string url;
    std::string_view text(p, static_cast<size_t>(q - p));
    AbpRequest req;
    std::string source;
    if (own_url) {
        url = rq->Has(ReqFlags::Https) ? "https://" : "http://";
        url.append(rq->host, rq->url_end);
        const Conn* browser = BrowserConn(st);
        RequestKind kind = browser ? KindOfRequest(browser->headers, url) : RequestKind{};
        req.type = kind.type ? kind.type : kTypeOther;
        source = std::move(kind.source);
    } else {
        // A URL in a page: its type from its extension, its source the page.
        if (text.substr(0, 2) == "//")
            url = "http:";
        else if (text.find("://") == std::string_view::npos || text.find("://") > 10)
            url = "http://";
        url.append(text);
        size_t path = url.find('/', url.find("://") + 3);
        uint32_t t = path == std::string::npos ? 0 : TypeFromPath(std::string_view(url).substr(path));
        req.type = t ? t : kTypeOther;
        if (rq && rq->host) source = HostOfUrl(std::string_view(rq->host, rq->host_len));
    }
    req.url = url;
    req.source = source;
    PrepareAbpRequest(req);
    AbpVerdict v = MatchAbp(abp, req);
    if (!v.block || v.exception) return nullptr;
    if (LogWants(kLogHtmlFilters)) {
        char line[kBlockLogLine + 1];
        std::snprintf(line, sizeof line, "VBlockList %d: in %s, line %d", st.input ? st.input->ConnId : 0,
                      list.name.c_str(), v.block->line);
        LogPost(line);
    }
    return q;
}

} // namespace sievo
