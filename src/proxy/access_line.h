#pragma once
// One log line per request, as an access log has it: method, URL, status, bytes sent to the
// browser, what filtered it and how long it took. It shows while the log's "HTTP headers"
// category is off (the short log of `--log`); with the category on the header blocks say more.

#include <cstdint>
#include <string>

namespace sievo {

struct Session;

class AccessLine {
public:
    // Notes the request as parsed (before the filters rewrite it).
    explicit AccessLine(Session& s);
    // Posts the line, once: at the latest when the scope ends.
    ~AccessLine();
    AccessLine(const AccessLine&) = delete;
    AccessLine& operator=(const AccessLine&) = delete;

    // Takes the reply's status and what filtered the body before they are cleared, then posts.
    void Finish(int content_kind);

private:
    Session& s_;
    bool wanted_;
    bool done_ = false;
    std::string method_, url_;
    std::uint64_t start_ms_ = 0;
    std::int64_t bytes_before_ = 0;
};

} // namespace sievo
