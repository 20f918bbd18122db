#include "proxy/request_body.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "core/header_node.h"
#include "core/session.h"
#include "proxy/error_page.h"
#include "proxy/proxy_log.h"
#include "text/string_helpers.h"
#include "transport/base_stage.h"
#include "transport/header_read.h"
#include "transport/stage.h"

namespace sievo {

namespace {

// The value without the blanks around it.
std::string Trimmed(const TextBuf& v) {
    std::string s(v.c_str(), static_cast<std::size_t>(v.length));
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool AllDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// What is wrong with the request's framing, or an empty text.
std::string FramingFault(const Session& s) {
    int te_count = 0;
    std::string te, cl;
    bool cl_seen = false;
    for (const HeaderNode* n = s.client.headers.first; n; n = n->next) {
        if (HeaderNameEq(n->name, "Transfer-Encoding")) {
            te_count++;
            te = Trimmed(n->value);
        } else if (HeaderNameEq(n->name, "Content-Length")) {
            const std::string v = Trimmed(n->value);
            if (!AllDigits(v) || v.size() > static_cast<std::size_t>(kParseNumDigits))
                return "Content-Length: " + v; // not a length, or more digits than are read
            if (cl_seen && v != cl) return "Content-Length: " + cl + " and " + v;
            cl = v;
            cl_seen = true;
        }
    }
    if (te_count == 0) return {};
    if (cl_seen) return "Content-Length with Transfer-Encoding";
    if (te_count > 1 || strcasecmp(te.c_str(), "chunked") != 0) return "Transfer-Encoding: " + te;
    if (s.req.http_major * 256 + s.req.http_minor < 257) return "Transfer-Encoding in an HTTP/1.0 request";
    return {};
}

int WriteAll(Conn* remote, const char* data, int n) {
    return !remote || ChainWrite(*remote, data, n) == n;
}

} // namespace

int CheckRequestFraming(Session& s) {
    const std::string fault = FramingFault(s);
    if (fault.empty()) return 1;
    LogLine("RRequest framing refused: %s", fault.c_str());
    SendErrorPage(s.client, "400 Bad Request",
                  "<span class='err1'>Request framing refused</span><p>\n"
                  "The Sievomat can't tell where this request ends...<br>\n"
                  "<span class='err2'> %s </span><br>\n"
                  "A request body needs one Content-Length or Transfer-Encoding: chunked alone.\n",
                  fault.c_str());
    return 0;
}

bool RequestIsChunked(const Conn& browser) {
    const HeaderNode* n = HeaderFind(browser.headers, "Transfer-Encoding");
    return n && strcasecmp(Trimmed(n->value).c_str(), "chunked") == 0;
}

int RelayChunkedBody(Conn& browser, Conn* remote) {
    char line[kRequestChunkLine];
    char data[kLineBufSize];
    for (;;) {
        const int n = ReadLine(browser, line, sizeof line);
        if (n < 3 || std::memcmp(line + n - 2, "\r\n", 2) != 0) return 0; // no size line, or one too long
        const char* cur = line;
        while (cur[0] == '0' && HexDigit(static_cast<unsigned char>(cur[1])) >= 0)
            ++cur; // leading zeros do not count against the digits a size may have
        const int64_t size = ParseHex(&cur);
        if (size < 0 || HexDigit(static_cast<unsigned char>(*cur)) >= 0)
            return 0; // no digits, or more than fit
        if (!WriteAll(remote, line, n)) return 0;
        if (size == 0) break;
        for (int64_t left = size; left > 0;) {
            const int step = left < static_cast<int64_t>(sizeof data) ? static_cast<int>(left) : sizeof data;
            if (ReadExact(browser, data, step) != step || !WriteAll(remote, data, step)) return 0;
            left -= step;
        }
        if (ReadLine(browser, line, sizeof line) != 2 || !WriteAll(remote, line, 2))
            return 0; // the data must end with its line end
    }
    for (;;) { // trailer, up to its empty line
        const int n = ReadLine(browser, line, sizeof line);
        if (n < 2 || std::memcmp(line + n - 2, "\r\n", 2) != 0 || !WriteAll(remote, line, n)) return 0;
        if (n == 2) return 1;
    }
}

} // namespace sievo
