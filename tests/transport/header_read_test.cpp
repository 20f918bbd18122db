/*
 * Feeds scripted bytes to the header and line readers and checks three things: the return value,
 * what was collected, and which bytes are still in the stream afterwards. Two tables hold the
 * ordinary cases and are replayed with the input cut at different places, so a line end that falls
 * across two reads must give the same answer. The remaining tests build their own connection to
 * probe size limits, a stage that refuses to use bytes up, and a head that ends exactly where the
 * input does. What is left over is checked last, because draining the connection uses it up.
 */
#include "core/header_list.h"
#include "core/header_node.h"
#include "support/script_conn.h"
#include "transport/header_read.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace sievo {
namespace {

using test::ReadAll;
using test::ScriptConn;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Copies the linked list in its own order, so a comparison also proves the order of headers.
// Values go through c_str(), so a NUL inside a value would cut the copy short and show up as a
// mismatch.
Headers ListOf(const HeaderList& list) {
    Headers h;
    for (HeaderNode* n = list.first; n; n = n->next)
        h.emplace_back(n->name, n->value.c_str());
    return h;
}

// One block of wire bytes and its outcome. In the table result is 1 when the block reaches its
// empty line or the stream ends, and 0 when the reader gives up; headers collected before giving
// up are still expected.
struct BlockCase {
    const char* name;
    std::string wire;
    int result;
    Headers headers;
    std::string after; // left in the stream
};

std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// The two sides of the name limit: a name of 40 is stored, while with 41 the line is dropped as a
// bad one and reading goes on to the next header.
const std::string k40(40, 'N');
const std::string k41(41, 'N');

// gtest finds this by argument lookup and prints the case name in failure messages instead of a
// dump of the struct's bytes.
void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

// Bad lines are counted in a row and the sixth ends the read with 0. That sixth line is used up,
// so "after" starts at the line behind it. A line with an empty value resets the count and then
// adds one: in bad_after_empty_value "E:" gives 1 and five bad lines make 6, so "A: 1" stays
// unread. In good_header_resets_count the header between two runs of five brings the count back to
// 0, and the block succeeds.
const BlockCase kBlockCases[] = {
    {"plain",
     "Host: example\r\nAccept: */*\r\n\r\nBODY",
     1,
     {{"Host", "example"}, {"Accept", "*/*"}},
     "BODY"},
    {"continuation", "Host: example\r\n more\r\n\r\n", 1, {{"Host", "example more"}}, ""},
    {"continuation_by_tab", "A: b\r\n\tc\r\n\r\n", 1, {{"A", "b c"}}, ""},
    {"name_of_40", k40 + ": v\r\n\r\n", 1, {{k40, "v"}}, ""},
    {"name_of_41_is_bad", k41 + ": v\r\nB: w\r\n\r\n", 1, {{"B", "w"}}, ""},
    {"empty_value", "Empty:\r\nB: w\r\n\r\n", 1, {{"Empty", ""}, {"B", "w"}}, ""},
    {"empty_name", ": v\r\n\r\n", 1, {{"", "v"}}, ""},
    {"blank_inside_name", "X Y: z\r\n\r\n", 1, {{"X Y", "z"}}, ""},
    {"value_blanks_skipped", "A:   \t v w \r\n\r\n", 1, {{"A", "v w "}}, ""},
    {"bare_lf", "A: 1\nB: 2\n\nrest", 1, {{"A", "1"}, {"B", "2"}}, "rest"},
    {"bare_cr", "A: 1\rB: 2\r\rrest", 1, {{"A", "1"}, {"B", "2"}}, "rest"},
    {"lf_cr", "A: 1\n\rB: 2\n\r\n\rrest", 1, {{"A", "1"}, {"B", "2"}}, "rest"},
    {"stream_ends_inside", "A: 1\r\nB: 2", 1, {{"A", "1"}, {"B", "2"}}, ""},
    {"six_bad_lines", Repeat("no colon here\r\n", 6) + "A: 1\r\n\r\n", 0, {}, "A: 1\r\n\r\n"},
    {"five_bad_lines", Repeat("no colon here\r\n", 5) + "A: 1\r\n\r\n", 1, {{"A", "1"}}, ""},
    {"good_header_resets_count",
     Repeat("bad\r\n", 5) + "A: 1\r\n" + Repeat("bad\r\n", 5) + "\r\n",
     1,
     {{"A", "1"}},
     ""},
    // Each counts one bad line, but each is also a good header that resets the count.
    {"empty_values_count_as_bad", Repeat("E:\r\n", 6) + "\r\n", 1, Headers(6, {"E", ""}), ""},
    {"bad_after_empty_value", "E:\r\n" + Repeat("bad\r\n", 5) + "A: 1\r\n", 0, {{"E", ""}}, "A: 1\r\n"},
    {"leading_continuation_is_bad", Repeat(" x\r\n", 6) + "\r\n", 0, {}, "\r\n"},
    {"nul_in_a_value_is_a_blank", std::string("A: chunked\0x\r\n\r\n", 15), 1, {{"A", "chunked x"}}, ""},
    {"colon_after_control_is_bad", "A\x01: b\r\n\r\n", 1, {}, ""},
};

class HeaderBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(HeaderBlock, SameResultAtEverySplit) {
    const BlockCase& tc = GetParam();
    test::ForEverySplit(tc.wire, [&](ScriptConn& c) {
        // ReadHeaderBlock has to run first: ReadAll then returns precisely the bytes it left
        // behind.
        EXPECT_EQ(ReadHeaderBlock(c), tc.result);
        EXPECT_EQ(ListOf(c.headers), tc.headers);
        EXPECT_EQ(ReadAll(c), tc.after);
    });
}

// The case name becomes part of the test name, so it must be unique in the table and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Read, HeaderBlock, ::testing::ValuesIn(kBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderBlockLimits, LongValueIsCutTo16384) {
    std::string v(20000, 'v');
    ScriptConn c({"Big: " + v + "\r\nNext: 1\r\n\r\n"});
    // The line is longer than the reader's room: its rest comes as a line of its own, which
    // has no colon and counts as bad.
    EXPECT_EQ(ReadHeaderBlock(c), 1);
    // Looked up as "big" though the wire says "Big": the search ignores case.
    HeaderNode* big = HeaderFind(c.headers, "big");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->value.length, kMaxHeaderValue);
    // Comparing with the prefix shows that the front of the value is kept and the tail dropped.
    EXPECT_EQ(big->value.view(), v.substr(0, kMaxHeaderValue));
    EXPECT_NE(HeaderFind(c.headers, "Next"), nullptr);
}

TEST(HeaderBlockLimits, ContinuationsStopAtTheValueLimit) {
    std::string part(10000, 'p');
    // Joined with one blank each, the parts would make 10000 + 1 + 10000 + 1 + 10000 = 30002
    // characters. The value is full before the last part arrives, and that must neither grow it
    // nor fail the block.
    ScriptConn c({"A: " + part + "\r\n " + part + "\r\n " + part + "\r\n\r\n"});
    EXPECT_EQ(ReadHeaderBlock(c), 1);
    ASSERT_NE(c.headers.first, nullptr);
    EXPECT_EQ(c.headers.first->value.length, kMaxHeaderValue);
}

TEST(HeaderBlockLimits, ABlockWithoutEndIsAbandonedAtItsSizeLimit) {
    // Good headers all, and short empty ones too: neither resets the count of bytes.
    for (const std::string& line : {"X-Filler: " + std::string(990, 'f') + "\r\n", std::string("E:\r\n")}) {
        // Number of whole lines that stay within the limit. The lines are 10 + 990 + 2 = 1002
        // bytes and 4 bytes long.
        const int fit = kMaxHeaderBlock / int(line.size());
        ScriptConn c;
        c.Feed(Repeat(line, fit + 10) + "\r\nBODY", 4096);
        EXPECT_EQ(ReadHeaderBlock(c), 0);
        int count = 0;
        for (HeaderNode* n = c.headers.first; n; n = n->next)
            ++count;
        EXPECT_EQ(count, fit);
        // Of the ten spare lines one is gone: the line that crosses the limit is taken from the
        // stream but not stored. Nine remain, followed by the untouched end of the block.
        EXPECT_EQ(ReadAll(c), Repeat(line, 9) + "\r\nBODY");
    }
    // Just inside the limit the block is read whole.
    const std::string line = "X-Filler: " + std::string(1014, 'f') + "\r\n";
    ScriptConn c;
    c.Feed(Repeat(line, kMaxHeaderBlock / int(line.size())) + "\r\n", 4096);
    EXPECT_EQ(ReadHeaderBlock(c), 1);
}

TEST(HeaderBlockLimits, AppendsToHeadersAlreadyThere) {
    ScriptConn c({"B: 2\r\n\r\n"});
    // Put in before the read, so the result shows that the reader adds behind existing headers and
    // does not clear the list.
    EXPECT_TRUE(HeaderAppend(c.headers, "A", "1"));
    EXPECT_EQ(ReadHeaderBlock(c), 1);
    EXPECT_EQ(ListOf(c.headers), (Headers{{"A", "1"}, {"B", "2"}}));
}

// One input for ReadLine with the buffer size handed to it. The lines hold the ends as ReadLine
// delivers them, not as they stood on the wire.
struct LineCase {
    const char* name;
    std::string wire;
    int size;
    std::vector<std::string> lines; // what successive ReadLine calls give, until 0
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

// CR, LF, CR LF and LF CR each end one line and come out as CR LF. The size covers text, line end
// and closing NUL: 49 + 2 + 1 = 52 just fits. With 100 characters and size 52 the text comes in
// pieces of 50 without a line end, and the end follows as a line of its own. Text cut off by the
// end of the stream is returned without CR LF.
const LineCase kLineCases[] = {
    {"crlf", "GET / HTTP/1.1\r\nHost", 100, {"GET / HTTP/1.1\r\n", "Host"}},
    {"every_line_end", "a\rb\nc\r\nd\n\re", 100, {"a\r\n", "b\r\n", "c\r\n", "d\r\n", "e"}},
    {"empty_lines", "\r\n\n\r\r", 100, {"\r\n", "\r\n", "\r\n"}},
    {"cr_cr_is_two_lines", "a\r\rb", 100, {"a\r\n", "\r\n", "b"}},
    {"long_line_cut_at_room",
     std::string(100, 'x') + "\r\n",
     52,
     {std::string(50, 'x'), std::string(50, 'x'), "\r\n"}},
    {"line_just_fits", std::string(49, 'x') + "\r\nz", 52, {std::string(49, 'x') + "\r\n", "z"}},
    {"no_room", "abc", 2, {}},
};

class ReadLineSplit : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadLineSplit, SameLinesAtEverySplit) {
    const LineCase& tc = GetParam();
    // k runs up to and including the full length, so the cuts before the first byte and after the
    // last are tried too.
    for (size_t k = 0; k <= tc.wire.size(); ++k) {
        ScriptConn c;
        c.FeedSplit(tc.wire, k);
        SCOPED_TRACE(testing::Message() << "split at " << k);
        std::vector<std::string> got;
        std::vector<char> buf(tc.size);
        // Bounds the loop so that a ReadLine that keeps returning the same bytes fails the
        // comparison instead of hanging. The longest list in the table has five lines.
        for (int guard = 0; guard < 20; ++guard) {
            int n = ReadLine(c, buf.data(), tc.size);
            if (n == 0) break;
            // The terminator sits at index n, so n can be at most size - 1.
            EXPECT_EQ(buf[n], '\0');
            got.emplace_back(buf.data(), n);
        }
        EXPECT_EQ(got, tc.lines);
    }
}

INSTANTIATE_TEST_SUITE_P(Read, ReadLineSplit, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stage that lets its bytes be peeked but will not use any up (a read that fails). A line
// is made only of bytes the chain used up: the same bytes must not come back as a second line.
TEST(ReadLineTest, StopsWhereTheChainWillNotUseUpWhatItPeeked) {
    // One input has a complete line in view, the other no line end at all; the reader must give up
    // in both.
    for (const std::string wire : {"abc\r\nxyz\r\n", "abcdef"}) {
        ScriptConn c({wire});
        Stage* broken = NewStage(c, StageKind::None);
        ASSERT_NE(broken, nullptr);
        // Peeking passes through to the next stage, so the reader sees real bytes, while the read
        // below fails and leaves them where they are.
        broken->peek = [](Stage& st, char* dst, int n) { return st.next->peek(*st.next, dst, n); };
        broken->read = [](Stage&, char*, int) { return -1; };
        PushStage(broken);
        char buf[100];
        EXPECT_EQ(ReadLine(c, buf, sizeof buf), 0) << wire;
        // The second call sees the same bytes again and must still report nothing, with an empty
        // string in the buffer.
        EXPECT_EQ(ReadLine(c, buf, sizeof buf), 0) << wire;
        EXPECT_STREQ(buf, "");
    }
}

// The peer that sent a head waits for the answer: a line end that is the last byte in hand
// must not make the reader ask for more.
TEST(HeaderBlockLimits, ABlockEndingWithItsInputAsksForNoMore) {
    const struct {
        std::string wire;
        std::string after; // of the next input "\r\nrest"
    } cases[] = {
        {"A: 1\n\n", "\nrest"}, // the CR that may pair with the last LF is dropped when it comes
        {"A: 1\r\r", "\r\nrest"},
        {"A: 1\r\n\r\n", "\r\nrest"},
        {"A: 1\n\r\n\r", "\r\nrest"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::PrintToString(tc.wire));
        ScriptConn c({tc.wire, "\r\nrest"});
        EXPECT_EQ(ReadHeaderBlock(c), 1);
        // Checked before ReadAll, which would fetch the second piece and raise the count.
        EXPECT_EQ(c.read_calls, 1);
        EXPECT_EQ(ListOf(c.headers), (Headers{{"A", "1"}}));
        EXPECT_EQ(ReadAll(c), tc.after);
    }
}

TEST(ReadHeaderLineTest, AlwaysEndsInCrLf) {
    ScriptConn c({"Status: 200", "\nabc"});
    TextBuf t;
    EXPECT_TRUE(TextSet(&t, "old contents"));
    // The line end is split over two reads. "Status: 200" is 11 characters, and CR LF makes 13;
    // the old contents are replaced, not extended.
    EXPECT_EQ(ReadHeaderLine(c, t, kHeaderLineSize), 13);
    EXPECT_EQ(t.view(), "Status: 200\r\n");
    EXPECT_EQ(ReadHeaderLine(c, t, kHeaderLineSize), 5); // the stream ends
    EXPECT_EQ(t.view(), "abc\r\n");
    // With the stream used up the result is still a bare CR LF, so the end of input looks like an
    // empty line to the caller.
    EXPECT_EQ(ReadHeaderLine(c, t, kHeaderLineSize), 2);
    EXPECT_EQ(t.view(), "\r\n");
}

TEST(ReadHeaderLineTest, OverLongLineIsCutAndGoesOn) {
    ScriptConn c({"abcdefgh\r\n"});
    TextBuf t;
    // The limit of 7 includes the CR LF, which leaves 5 characters of text. The rest, "fgh", comes
    // with the next call as 3 + 2 = 5.
    EXPECT_EQ(ReadHeaderLine(c, t, 7), 7);
    EXPECT_EQ(t.view(), "abcde\r\n");
    EXPECT_EQ(ReadHeaderLine(c, t, 7), 5);
    EXPECT_EQ(t.view(), "fgh\r\n");
}

TEST(PeekTextTest, LooksWithoutUsingUp) {
    ScriptConn c({"HT", "TP/1.1 200"});
    // Four characters and the closing NUL.
    char b[5];
    EXPECT_EQ(PeekText(c, b, 4), 2); // one peek: only what is buffered
    EXPECT_STREQ(b, "HT");
    EXPECT_EQ(ReadAll(c), "HTTP/1.1 200");
    EXPECT_EQ(PeekText(c, b, 4), 0);
    EXPECT_STREQ(b, "");
}

} // namespace
} // namespace sievo
