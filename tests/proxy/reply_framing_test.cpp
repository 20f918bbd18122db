// Reading a reply head's framing headers: one length or a list of transfer codings, and the
// heads that have no single meaning.

#include "core/header_list.h"
#include "core/header_node.h"
#include "proxy/reply_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace sievo {
namespace {

struct FramingCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> headers;
    int result;
    int64_t length;
    bool chunked, decode, until_close;
    std::string kept; // the framing headers left for the browser, "name=value;" each
};

std::string Framing(const HeaderList& h) {
    std::string s;
    for (const HeaderNode* n = h.first; n; n = n->next)
        if (HeaderNameEq(n->name, "Content-Length") || HeaderNameEq(n->name, "Transfer-Encoding"))
            s += n->name + "=" + n->value.c_str() + ";";
    return s;
}

TEST(ReplyFraming, OneMeaningOrAFault) {
    const FramingCase cases[] = {
        {"nothing", {}, 1, -1, false, false, false, ""},
        {"one length", {{"Content-Length", "42"}}, 1, 42, false, false, false, "Content-Length=42;"},
        {"the same length in a list and again",
         {{"Content-Length", "5, 5"}, {"content-length", " 5 "}},
         1,
         5,
         false,
         false,
         false,
         "Content-Length=5;"},
        {"different lengths",
         {{"Content-Length", "5"}, {"Content-Length", "6"}},
         0,
         -1,
         false,
         false,
         false,
         ""},
        {"a list of different lengths", {{"Content-Length", "5,6"}}, 0, -1, false, false, false, ""},
        {"a length and no length",
         {{"Content-Length", "5"}, {"Content-Length", "x"}},
         0,
         -1,
         false,
         false,
         false,
         ""},
        {"no digits", {{"Content-Length", "x"}}, 1, -1, false, false, false, ""},
        {"chunked with blanks", {{"Transfer-Encoding", " Chunked\t "}}, 1, -1, true, false, false, ""},
        {"chunked beside a length",
         {{"Content-Length", "3"}, {"Transfer-Encoding", "chunked"}},
         1,
         -1,
         true,
         false,
         false,
         ""},
        {"gzip then chunked, in two headers",
         {{"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}},
         1,
         -1,
         true,
         true,
         false,
         ""},
        {"identity is no coding",
         {{"Transfer-Encoding", "identity, chunked"}},
         1,
         -1,
         true,
         false,
         false,
         ""},
        {"gzip alone ends with the close", {{"Transfer-Encoding", "gzip"}}, 1, -1, false, true, true, ""},
        {"chunked twice", {{"Transfer-Encoding", "chunked, chunked"}}, 0, -1, false, false, false, ""},
        {"chunked not last", {{"Transfer-Encoding", "chunked, gzip"}}, 0, -1, false, false, false, ""},
        {"two compressions",
         {{"Transfer-Encoding", "gzip, deflate, chunked"}},
         0,
         -1,
         false,
         false,
         false,
         ""},
        {"an unknown coding", {{"Transfer-Encoding", "br, chunked"}}, 0, -1, false, false, false, ""},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderList h;
        for (const auto& [name, value] : c.headers)
            ASSERT_NE(HeaderAppend(h, name, value), nullptr);
        ReplyFraming f;
        EXPECT_EQ(ReadReplyFraming(h, f), c.result);
        EXPECT_EQ(f.fault.empty(), c.result == 1) << f.fault;
        if (c.result != 1) continue;
        EXPECT_EQ(f.length, c.length);
        EXPECT_EQ(f.chunked, c.chunked);
        EXPECT_EQ(f.decode_transfer, c.decode);
        EXPECT_EQ(f.until_close, c.until_close);
        EXPECT_EQ(Framing(h), c.kept);
    }
}

TEST(ReplyFraming, BlanksBeforeTheColonAreRemoved) {
    HeaderList h;
    ASSERT_NE(HeaderAppend(h, "Content-Length \t", "5"), nullptr);
    ASSERT_NE(HeaderAppend(h, "X-Other", "1"), nullptr);
    TrimHeaderNames(h);
    ASSERT_NE(HeaderFind(h, "Content-Length"), nullptr);
    EXPECT_EQ(HeaderFind(h, "Content-Length")->name, "Content-Length");
}

} // namespace
} // namespace sievo
