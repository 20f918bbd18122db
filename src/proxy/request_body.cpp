/*
 * Checks that a browser request's body framing has a single reading, then moves the body into a
 * BodySink. CheckRequestFraming has to pass first, because RequestIsChunked looks at just one
 * Transfer-Encoding header and would miss a second. The relays return 1 only for a complete body.
 * Trouble on the browser's side sets BodyBroken, whereas a failed sink write returns 0 without it.
 * BodyResendable later weighs that flag and the state of the kept copy to allow or forbid a retry.
 */
#include "proxy/request_body.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/header_node.h"
#include "core/session.h"
#include "log/log.h"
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
    // A value of blanks alone must leave here, since substr throws when its start is npos.
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Signs, commas and inner blanks fail as well, so neither "+5" nor the list "5, 5" passes as a
// length.
bool AllDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

const char kFramingRefused[] =
    "<span class='err1'>Request framing refused</span><p>\n"
    "The Sievomat can't tell where this request ends...<br>\n"
    "<span class='err2'> %s </span><br>\n"
    "A request body needs one Content-Length or Transfer-Encoding: chunked alone.\n";

// What is wrong with the request's framing, or an empty text.
std::string FramingFault(const Session& s) {
    int te_count = 0;
    std::string te, cl;
    bool cl_seen = false;
    for (const HeaderNode* n = s.client.headers.first; n; n = n->next) {
        // "Content-Length : 5" means a length to some servers and nothing to others.
        if (!n->name.empty() && (n->name.back() == ' ' || n->name.back() == '\t'))
            return "a blank before the colon of " + n->name;
        if (HeaderNameEq(n->name, "Transfer-Encoding")) {
            te_count++;
            te = Trimmed(n->value);
        } else if (HeaderNameEq(n->name, "Content-Length")) {
            const std::string v = Trimmed(n->value);
            if (!AllDigits(v) || v.size() > static_cast<std::size_t>(kParseNumDigits))
                return "Content-Length: " + v; // not a length, or more digits than are read
            // Lengths are compared as text: 5 given twice passes, but 5 and 05 are refused
            // although the numbers agree.
            if (cl_seen && v != cl) return "Content-Length: " + cl + " and " + v;
            cl = v;
            cl_seen = true;
        }
    }
    if (te_count == 0) return {};
    if (cl_seen) return "Content-Length with Transfer-Encoding";
    // Only the single word passes, in any letter case; a list such as "gzip, chunked" is refused.
    // With several headers the message shows the last one.
    if (te_count > 1 || strcasecmp(te.c_str(), "chunked") != 0) return "Transfer-Encoding: " + te;
    // The version is packed as major * 256 + minor: HTTP/1.0 gives 256 and HTTP/1.1 gives 257, the
    // first that may use chunked.
    if (s.req.http_major * 256 + s.req.http_minor < 257) return "Transfer-Encoding in an HTTP/1.0 request";
    return {};
}

// A trailer field line without its line end: a token, a colon, a value without controls.
bool IsFieldLine(const char* line, int len) {
    static const char kTokenChars[] = "!#$%&'*+-.^_`|~";
    int k = 0;
    while (k < len &&
           (std::isalnum(static_cast<unsigned char>(line[k])) || std::strchr(kTokenChars, line[k])))
        ++k;
    // The colon must directly follow the name: "A : b" stops at the blank and fails, and so does a
    // line that starts with its colon.
    if (k == 0 || k >= len || line[k] != ':') return false;
    for (int i = k + 1; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        // Bytes from 0x80 up pass, because c is unsigned and does not compare as negative.
        if ((c < ' ' && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

// The browser framed its body so that it cannot be followed: a 400, and the body is broken.
int RefuseBody(Conn& browser, const char* fault) {
    browser.Set(ConnFlags::BodyBroken);
    if (LogWants(kLogAny)) LogLine("RRequest framing refused: %s", fault);
    SendErrorPage(browser, "400 Bad Request", kFramingRefused, fault);
    return 0;
}

// The browser's body stopped short of its framing (it left, or a read failed).
int BodyCut(Conn& browser) {
    browser.Set(ConnFlags::BodyBroken);
    return 0;
}

// The length test comes first, so a count of 0 or less from a failed read never indexes before the
// line. A bare line feed does not end a line here.
bool LineEnded(const char* line, int n) {
    return n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n';
}

// A framing line that did not end: longer than its room, or cut by the end of the stream.
int LineFault(Conn& browser, int n) {
    // The room is 510, so 508 or more characters without a line end count as too long and get a
    // 400; fewer count as a cut stream, which gets no page.
    return n >= kRequestChunkLine - 2 ? RefuseBody(browser, "chunk line too long") : BodyCut(browser);
}

} // namespace

// The copy is filled before the server is written to, so it holds these bytes even when that write
// fails. Without a remote the write succeeds, which lets a body be read and copied with no server
// behind it.
bool BodySink::Write(const char* data, int n) {
    if (copy && copy->kept) {
        // Framing bytes count too: a chunk of 5 bytes adds 3 for its size line, 5 of data and 2
        // for the line end, 10 in all. A total of exactly 65536 is still kept.
        if (copy->bytes.size() + static_cast<std::size_t>(n) <= kResendBodyMax) {
            copy->bytes.append(data, static_cast<std::size_t>(n));
        } else {
            copy->kept = false; // too large to keep: never sent twice
            // The swap gives the memory back, which clear() need not do.
            std::string().swap(copy->bytes);
        }
    }
    return !remote || ChainWrite(*remote, data, n) == n;
}

int CheckRequestFraming(Session& s) {
    const std::string fault = FramingFault(s);
    if (fault.empty()) return 1;
    if (LogWants(kLogAny)) LogLine("RRequest framing refused: %s", fault.c_str());
    SendErrorPage(s.client, "400 Bad Request", kFramingRefused, fault.c_str());
    return 0;
}

bool RequestIsChunked(const Conn& browser) {
    const HeaderNode* n = HeaderFind(browser.headers, "Transfer-Encoding");
    return n && strcasecmp(Trimmed(n->value).c_str(), "chunked") == 0;
}

int RelayChunkedBody(Conn& browser, BodySink& sink) {
    char line[kRequestChunkLine];
    char data[kLineBufSize];
    for (;;) {
        const int n = ReadLine(browser, line, sizeof line);
        if (!LineEnded(line, n)) return LineFault(browser, n);
        int64_t size = 0;
        if (!ParseChunkSize(line, n, &size)) {
            TrimRight(line);
            return RefuseBody(browser, ("chunk size " + std::string(line)).c_str());
        }
        char size_line[24];
        // The size is printed from the parsed number, so 26 goes out as "1a" however the browser
        // spelled it. At most 16 digits, the line end and the terminator need 19 of the 24 bytes.
        const int k =
            std::snprintf(size_line, sizeof size_line, "%llx\r\n", static_cast<unsigned long long>(size));
        if (!sink.Write(size_line, k)) return 0;
        // The last chunk has no data and no line end of its own; what follows its size line is the
        // trailer.
        if (size == 0) break;
        for (int64_t left = size; left > 0;) {
            const int step = left < static_cast<int64_t>(sizeof data) ? static_cast<int>(left) : sizeof data;
            if (ReadExact(browser, data, step) != step) return BodyCut(browser);
            if (!sink.Write(data, step)) return 0;
            left -= step;
        }
        const int end = ReadLine(browser, line, sizeof line);
        if (!LineEnded(line, end)) return LineFault(browser, end);
        // Only the bare line end may follow the data. With size 3 and data "hello", "lo" is left
        // over, the line has 4 bytes and the body is refused.
        if (end != 2) return RefuseBody(browser, "chunk data longer than its size");
        if (!sink.Write("\r\n", 2)) return 0;
    }
    for (;;) { // trailer, up to its empty line
        const int n = ReadLine(browser, line, sizeof line);
        if (!LineEnded(line, n)) return LineFault(browser, n);
        if (n == 2) return sink.Write("\r\n", 2) ? 1 : 0;
        if (!IsFieldLine(line, n - 2)) return RefuseBody(browser, "trailer line without a field");
        if (!sink.Write(line, n)) return 0;
    }
}

int RelayLengthBody(Conn& browser, BodySink& sink, int64_t n) {
    char buf[kLineBufSize];
    // A length of 0 or less reads nothing and counts as complete.
    while (n >= 1) {
        const int step = n < kLineBufSize ? static_cast<int>(n) : kLineBufSize;
        if (ReadExact(browser, buf, step) != step) return BodyCut(browser);
        if (!sink.Write(buf, step)) return 0;
        n -= step;
    }
    return 1;
}

bool BodyResendable(const Conn& browser) {
    if (!browser.Has(ConnFlags::BodySent)) return true;
    if (browser.Has(ConnFlags::BodyBroken)) return false;
    // With a body record the kept flag decides; Write clears it once the copy would grow too
    // large. Without a record, only a request whose headers announce no body may go again.
    if (browser.body) return !browser.body->present || browser.body->kept;
    return !RequestIsChunked(browser) && !HeaderFind(browser.headers, "Content-length");
}

} // namespace sievo
