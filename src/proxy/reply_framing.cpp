/*
 * Works out how a reply's body ends: by a length, by chunks or by the close of the connection.
 * ReadReplyFraming reads the Content-length values first, lets transfer codings override them, and
 * then brings the headers into line with the result. On 0 the reason is in out.fault, which
 * RelayReply shows in its 502 page. RelayReply calls TrimHeaderNames beforehand, so that names
 * with trailing blanks are looked up in their plain form.
 */
#include "proxy/reply_framing.h"

#include <strings.h>

#include <string_view>
#include <vector>

#include "core/header_list.h"
#include "core/header_node.h"
#include "proxy/reply.h"
#include "text/string_helpers.h"

namespace sievo {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

void RemoveAll(HeaderList& headers, const char* name) {
    while (HeaderRemove(headers, nullptr, name)) {
    }
}

// The length one member gives, -1 when it has no digits or more than are read.
int64_t LengthOf(const std::string& member) {
    const char* cur = member.c_str();
    int64_t v = ParseDec(&cur, kLengthDigits);
    // Anything left after the digits, such as the x of "12x", makes the whole member unreadable.
    if (v < 0 || *cur != 0) return -1;
    return v;
}

int ReadTransferCodings(HeaderList& headers, ReplyFraming& out) {
    const std::vector<std::string> codings = ListMembers(headers, "Transfer-Encoding");
    // Without codings out is left as it is, so the length already read from Content-length stays
    // in force.
    if (codings.empty()) return 1;
    int decoders = 0;
    for (std::size_t i = 0; i < codings.size(); i++) {
        const char* c = codings[i].c_str();
        if (strcasecmp(c, "chunked") == 0) {
            // The chunks mark the end of the body, so this coding must come last: "gzip, chunked"
            // passes, while "chunked, gzip" and "chunked, chunked" are refused.
            if (i + 1 != codings.size()) {
                out.fault = "Transfer-Encoding: chunked before " + codings[i + 1];
                return 0;
            }
            out.chunked = true;
        } else if (strcasecmp(c, "gzip") == 0 || strcasecmp(c, "x-gzip") == 0 ||
                   strcasecmp(c, "deflate") == 0) {
            decoders++;
        } else if (strcasecmp(c, "identity") != 0) {
            out.fault = "Transfer-Encoding: " + codings[i];
            return 0;
        }
    }
    if (decoders > 1) {
        out.fault = "Transfer-Encoding: more than one compression";
        return 0;
    }
    out.decode_transfer = decoders == 1;
    // Codings without chunked, such as "gzip" alone, leave no end mark, so the body runs until the
    // server closes.
    out.until_close = !out.chunked;
    out.length = -1;
    // The browser must not see the server's coding: RelayReply adds its own Transfer-Encoding when
    // it sends chunks.
    RemoveAll(headers, "Transfer-Encoding");
    RemoveAll(headers, "Content-length"); // the transfer coding frames the body
    return 1;
}

} // namespace

// Joins the values of all headers with this name in list order: the lines "a, b" and "c" give a,
// b, c. Empty members are dropped, so "5,,6" gives two and a blank value none.
std::vector<std::string> ListMembers(const HeaderList& headers, std::string_view name) {
    std::vector<std::string> members;
    for (const HeaderNode* n = headers.first; n; n = n->next) {
        if (!HeaderNameEq(n->name, name)) continue;
        std::string_view v(n->value.c_str(), static_cast<std::size_t>(n->value.length));
        while (!v.empty()) {
            const std::size_t comma = v.find(',');
            std::string_view m = v.substr(0, comma);
            v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
            while (!m.empty() && IsBlank(m.front()))
                m.remove_prefix(1);
            while (!m.empty() && IsBlank(m.back()))
                m.remove_suffix(1);
            if (!m.empty()) members.emplace_back(m);
        }
    }
    return members;
}

void TrimHeaderNames(HeaderList& headers) {
    for (HeaderNode* n = headers.first; n; n = n->next)
        while (!n->name.empty() && IsBlank(n->name.back()))
            n->name.pop_back();
}

int ReadReplyFraming(HeaderList& headers, ReplyFraming& out) {
    out = ReplyFraming();
    const std::vector<std::string> lengths = ListMembers(headers, "Content-length");
    for (const std::string& m : lengths) {
        const int64_t v = LengthOf(m);
        // Equal repeats pass and differing ones are refused: "5, 5" gives 5, "5, 6" is a fault.
        // Members that are all unreadable agree as -1 and are dealt with below.
        if (&m != &lengths.front() && v != out.length) {
            out.fault = "Content-Length: " + lengths.front() + " and " + m;
            return 0;
        }
        out.length = v;
    }
    if (!ReadTransferCodings(headers, out)) return 0;
    // Tested after the codings, which set the length to -1 and remove these headers themselves.
    // One line "5, 5" also counts as two members, so its value is rewritten to "5".
    if (!lengths.empty() && out.length >= 0 && lengths.size() > 1) {
        // One length, said once: the browser must not see a list.
        HeaderNode* first = HeaderFind(headers, "Content-length");
        for (HeaderNode* n = first->next; n;) {
            // Read before the removal, after which n may no longer be used.
            HeaderNode* next = n->next;
            if (HeaderNameEq(n->name, "Content-length")) HeaderRemove(headers, n, nullptr);
            n = next;
        }
        if (!HeaderSetValue(headers, "Content-length", std::to_string(out.length))) {
            out.fault = "no memory for Content-Length";
            return 0;
        }
    } else if (!lengths.empty() && out.length < 0) {
        RemoveAll(headers, "Content-length"); // unreadable: the body ends with the connection
    }
    return 1;
}

} // namespace sievo
