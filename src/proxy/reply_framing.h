#pragma once
// Where a server's reply body ends (RFC 9112 6.3), read from its head in one way only, so that
// the proxy and the browser never disagree about it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sievo {

struct Conn;
struct HeaderList;

struct ReplyFraming {
    int64_t length = -1;          // from "Content-length"; -1 when none is given
    bool chunked = false;         // the last transfer coding is chunked
    bool decode_transfer = false; // a gzip or deflate transfer coding is to be undone
    bool until_close = false;     // transfer codings without chunked last: the body ends with the close
    std::string fault;            // why the head has no single meaning; empty when it has one
};

// The members of a comma-separated list in all headers of that name, without the blanks
// around them; empty members are skipped (RFC 9110 5.6.1).
std::vector<std::string> ListMembers(const HeaderList& headers, std::string_view name);

// Header names lose any blanks before their colon, as a proxy must forward them.
void TrimHeaderNames(HeaderList& headers);

// Reads the framing of a reply that has a body. Every "Content-length" (and each member of a
// list in one) must give the same length; "Transfer-Encoding" is a list of codings, chunked at
// most once and only last, others only gzip or deflate (at most one). With transfer codings the
// length headers are dropped; an unreadable length is dropped too. 1, or 0 with fault set.
[[nodiscard]] int ReadReplyFraming(HeaderList& headers, ReplyFraming& out);

} // namespace sievo
