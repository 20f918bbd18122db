/*
 * Gathers one request's log line in two halves: the constructor notes the method, URL, start time
 * and bytes already written to the browser, and Finish adds the status and the differences since
 * then. The destructor calls Finish too, so a request left early still gets its line.
 */
#include "proxy/access_line.h"

#include "core/session.h"
#include "log/log.h"
#include "platform/posix.h"
#include "transport/base_stage.h"

namespace sievo {

namespace {

// Longest URL shown; the rest is cut.
constexpr std::size_t kAccessUrlShown = 400;

bool Wanted() {
    return LogWants(kLogAny) && !LogWants(kLogHttpHeaders);
}

} // namespace

AccessLine::AccessLine(Session& s) : s_(s), wanted_(Wanted()) {
    if (!wanted_) return;
    const RequestInfo& r = s.req;
    if (r.method) method_.assign(r.method, r.method_len);
    const bool connect = method_ == "CONNECT";
    if (connect && r.host)
        url_ = std::string(r.host, r.host_len) + ":" + std::to_string(r.port);
    else if (r.url)
        url_ = r.url;
    if (url_.size() > kAccessUrlShown) url_.resize(kAccessUrlShown);
    start_ms_ = TickMs();
    bytes_before_ = BytesWritten(s.client);
}

AccessLine::~AccessLine() {
    Finish(0);
}

void AccessLine::Finish(int content_kind) {
    if (!wanted_ || done_) return;
    done_ = true;
    std::string status;
    // Keeps at most three leading digits: "404 Not Found" gives "404", an empty status "-".
    for (const char* p = s_.reply.status.c_str(); *p >= '0' && *p <= '9' && status.size() < 3; ++p)
        status += *p;
    if (status.empty()) status = "-";
    // A kill note wins over bypass, and bypass over page filtering.
    std::string by = "-";
    if (!s_.kill_note.empty())
        by = "killed by " + s_.kill_note;
    else if ((s_.req.flags & ReqFlags::Bypass) == ReqFlags::Bypass)
        by = "not filtered";
    else if (content_kind)
        by = "page filtered";
    const long long bytes = static_cast<long long>(BytesWritten(s_.client) - bytes_before_);
    const long long ms = static_cast<long long>(TickMs() - start_ms_);
    // '-' sorts below '4', so a request without a status gets 'W', as 200 does; 404 gets 'Y'.
    const char letter = status[0] >= '4' ? 'Y' : 'W';
    const std::string line = std::string(1, letter) + method_ + " " + url_ + " " + status + " " +
                             std::to_string(bytes) + " B " + by + " " + std::to_string(ms) + " ms";
    LogPost(line.c_str());
}

} // namespace sievo
