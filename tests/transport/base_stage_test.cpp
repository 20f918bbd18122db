#include "support/script_conn.h"
#include "transport/base_stage.h"
#include "transport/conn_hooks.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace sievo {
namespace {

using test::ReadAll;
using test::ScriptConn;

// Decodes a chunked body fed in pieces and returns what the chain delivered.
std::string Dechunk(ScriptConn& c) {
    c.Set(ConnFlags::ChunkedIn);
    SetBodyLimit(c.chain, 0);
    return ReadAll(c, 7);
}

struct ChunkCase {
    const char* name;
    std::string wire;
    std::string body;
    std::string after; // what the stream still holds once the body is read
    bool done;         // BodyDone at the end
    bool failed;       // RecvFailed at the end
    bool broken;       // BodyBroken at the end: the body stopped short of its framing
};

void PrintTo(const ChunkCase& c, std::ostream* os) {
    *os << c.name;
}

const ChunkCase kChunkCases[] = {
    {"one_chunk_with_trailer", "4\r\nWiki\r\n0\r\nExpires: never\r\n\r\n", "Wiki", "", true, false, false},
    {"two_chunks", "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\nNEXT", "Wikipedia", "NEXT", true, false, false},
    {"extension_and_upper_hex", "A;name=v\r\n0123456789\r\n0\r\n\r\n", "0123456789", "", true, false, false},
    {"blanks_before_extension", "3 \t;x\r\nabc\r\n0 \r\n\r\n", "abc", "", true, false, false},
    {"bare_lf_line_ends", "3\nabc\n0\n\n", "abc", "", true, false, false},
    {"size_line_missing", "4\r\nWiki\r\n", "Wiki", "", false, true, true},
    {"size_line_without_digits", "4\r\nWiki\r\nzz\r\n", "Wiki", "", false, true, true},
    {"leading_zeros", "0000000004\r\nWiki\r\n00000000000\r\n\r\nNEXT", "Wiki", "NEXT", true, false, false},
    {"size_over_2_31_ends_with_the_stream", "80000000\r\nabc", "abc", "", false, false, true},
    {"size_past_32_bits", "4\r\nWiki\r\n100000004\r\nabcd\r\n0\r\n\r\n", "Wiki", "", false, true, true},
    {"extension_past_the_line_room", "3;x=" + std::string(1200, 'e') + "\r\nabc\r\n0\r\n\r\n", "abc", "",
     true, false, false},
    {"data_with_crlf_inside", "6\r\na\r\nb\r\n\r\n0\r\n\r\n", "a\r\nb\r\n", "", true, false, false},
    // Sizes other readers take otherwise are no sizes, least of all a last chunk.
    {"hex_prefix", "0x3\r\nabc\r\n0\r\n\r\n", "", "", false, true, true},
    {"underscore", "1_0\r\n0123456789abcdef\r\n0\r\n\r\n", "", "", false, true, true},
    {"sign", "+3\r\nabc\r\n0\r\n\r\n", "", "", false, true, true},
    {"junk_after_blank", "3 x\r\nabc\r\n0\r\n\r\n", "", "", false, true, true},
    {"empty_line_first", "\r\n3\r\nabc\r\n0\r\n\r\n", "", "", false, true, true},
    {"data_longer_than_its_size", "3\r\nabcd\r\n0\r\n\r\n", "abc", "", false, true, true},
    {"stream_ends_inside_data", "a\r\nabc", "abc", "", false, false, true},
    {"stream_ends_in_trailer", "3\r\nabc\r\n0\r\nX: y\r\n", "abc", "", true, false, true},
};

class ChunkDecode : public ::testing::TestWithParam<ChunkCase> {};

// Every split of the input gives the same body and leaves the stream at the same place.
TEST_P(ChunkDecode, SameResultAtEverySplit) {
    const ChunkCase& tc = GetParam();
    test::ForEverySplit(tc.wire, [&](ScriptConn& c) {
        EXPECT_EQ(Dechunk(c), tc.body);
        EXPECT_EQ(c.Has(ConnFlags::BodyDone), tc.done);
        EXPECT_EQ(c.Has(ConnFlags::RecvFailed), tc.failed);
        EXPECT_EQ(c.Has(ConnFlags::BodyBroken), tc.broken);
        // Once broken, the body stays ended: nothing after the fault is taken as a chunk.
        if (tc.broken) {
            EXPECT_EQ(ReadAll(c), "");
        }
        if (tc.done && !tc.broken) {
            EXPECT_FALSE(c.Has(ConnFlags::ChunkedIn));
            (void)ChainEnd(c); // checked
            EXPECT_EQ(ReadAll(c), tc.after);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(BaseStage, ChunkDecode, ::testing::ValuesIn(kChunkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BaseStage, ContentLengthStopsAtTheBodyEnd) {
    std::string body(100, 'x');
    ScriptConn c({body + "HTTP/1.1 200 OK\r\n"});
    SetBodyLimit(c.chain, 100);
    EXPECT_EQ(ReadAll(c, 30), body);
    EXPECT_TRUE(c.Has(ConnFlags::BodyDone));
    (void)ChainEnd(c); // checked: the limit is lifted for the next message
    EXPECT_EQ(ReadAll(c), "HTTP/1.1 200 OK\r\n");
}

TEST(BaseStage, LengthAndCloseBodiesAreBrokenOnlyWhenCutShort) {
    struct Case {
        const char* name;
        int64_t limit;  // kBodyUnlimited: the body ends with the connection
        int fail_after; // reads before every read fails (-1: never)
        bool broken;
    } cases[] = {
        {"whole length", 10, -1, false},
        {"length cut by the close", 20, -1, true},
        {"length cut by a reset", 20, 1, true},
        {"until a clean close", kBodyUnlimited, -1, false},
        {"until a reset", kBodyUnlimited, 1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (int step : {3, 5000}) { // buffered reads, and reads straight into the caller's buffer
            ScriptConn c({"0123456789"});
            c.fail_after = k.fail_after;
            SetBodyLimit(c.chain, k.limit);
            EXPECT_EQ(ReadAll(c, step), "0123456789");
            EXPECT_EQ(c.Has(ConnFlags::BodyBroken), k.broken) << "step " << step;
        }
    }
}

TEST(BaseStage, EndUsesUpABufferedBodyRest) {
    ScriptConn c({"0123456789NEXT"});
    SetBodyLimit(c.chain, 10);
    char b[4];
    ASSERT_EQ(ChainRead(c, b, 4), 4);
    EXPECT_FALSE(c.Has(ConnFlags::BodyDone));
    (void)ChainEnd(c); // checked
    EXPECT_TRUE(c.Has(ConnFlags::BodyDone));
    EXPECT_EQ(ReadAll(c), "NEXT");
}

TEST(BaseStage, ReadWithoutDestinationUsesBytesUp) {
    ScriptConn c({"abcdef"});
    EXPECT_EQ(ChainRead(c, nullptr, 2), 2);
    char b[8];
    EXPECT_EQ(ChainPeek(c, b, 3), 3);
    EXPECT_EQ(std::string(b, 3), "cde");
    EXPECT_EQ(ReadAll(c), "cdef");
}

TEST(BaseStage, ReadFailureIsNegative) {
    ScriptConn c({"ab"});
    c.fail_after = 1;
    EXPECT_EQ(ReadAll(c), "ab");
    char b[4];
    EXPECT_LT(ChainRead(c, b, 4), 0);
}

// Writes of 10, 2000 and 5 bytes leave as chunks of 10, 2000 and 5 and the last chunk: the
// first is flushed by the second write, the second goes out at once, the third at the flush.
TEST(BaseStage, ChunkedWritesKeepTheirBoundaries) {
    ScriptConn c;
    c.Set(ConnFlags::ChunkedOut);
    std::string a(10, 'a'), b(2000, 'b'), e(5, 'e');
    EXPECT_EQ(ChainWrite(c, a.data(), 10), 10);
    EXPECT_EQ(c.written, "");
    EXPECT_EQ(ChainWrite(c, b.data(), 2000), 2000);
    EXPECT_EQ(c.written, "a\r\n" + a + "\r\n7d0\r\n" + b);
    EXPECT_EQ(ChainWrite(c, e.data(), 5), 5);
    EXPECT_GT(ChainFlush(c), 0);
    EXPECT_EQ(ChainFlush(c), 0); // nothing buffered
    (void)ChainEnd(c);           // checked
    EXPECT_EQ(c.written, "a\r\n" + a + "\r\n7d0\r\n" + b + "\r\n5\r\n" + e + "\r\n0\r\n\r\n");
    EXPECT_FALSE(c.Has(ConnFlags::ChunkedOut));
}

TEST(BaseStage, EmptyChunkedBodyIsTheLastChunkAlone) {
    ScriptConn c;
    c.Set(ConnFlags::ChunkedOut);
    (void)ChainEnd(c); // checked
    EXPECT_EQ(c.written, "0\r\n\r\n");
}

TEST(BaseStage, EndSendsBufferedOutputBeforeTheLastChunk) {
    ScriptConn c;
    c.Set(ConnFlags::ChunkedOut);
    (void)ChainWrite(c, "hello", 5); // checked
    (void)ChainEnd(c);               // checked
    EXPECT_EQ(c.written, "5\r\nhello\r\n0\r\n\r\n");
    // The next message starts its chunks afresh.
    c.written.clear();
    c.Set(ConnFlags::ChunkedOut);
    (void)ChainWrite(c, "hi", 2); // checked
    (void)ChainEnd(c);            // checked
    EXPECT_EQ(c.written, "2\r\nhi\r\n0\r\n\r\n");
}

TEST(BaseStage, SmallWritesAreGathered) {
    ScriptConn c;
    for (int i = 0; i < 100; ++i)
        (void)ChainWrite(c, "0123456789", 10); // checked
    (void)ChainFlush(c);                       // checked
    EXPECT_EQ(c.written.size(), 1000u);
    EXPECT_EQ(c.writes.size(), 1u);
}

TEST(BaseStage, ShortSendsAreCompleted) {
    ScriptConn c;
    c.write_limit = 7;
    std::string big(3000, 'z');
    EXPECT_EQ(ChainWrite(c, big.data(), 3000), 3000);
    EXPECT_EQ(c.written, big);
}

TEST(BaseStage, FailedSendFailsTheWrite) {
    ScriptConn c;
    c.write_fails = true;
    (void)ChainWrite(c, "abc", 3); // checked
    EXPECT_LT(ChainFlush(c), 0);
    std::string big(2000, 'z');
    EXPECT_LT(ChainWrite(c, big.data(), 2000), 0);
}

TEST(BaseStage, PendingOutputLeavesBeforeTheNextRead) {
    ScriptConn c({"reply"});
    (void)ChainWrite(c, "request", 7); // checked
    EXPECT_EQ(c.written, "");
    char b[8];
    EXPECT_EQ(ChainRead(c, b, 8), 5);
    EXPECT_EQ(c.written, "request");
}

int g_store_calls = 0;
int g_store_answer = 0;
int FakePoolStore(Conn&) {
    ++g_store_calls;
    return g_store_answer;
}

class BaseClose : public ::testing::Test {
protected:
    void SetUp() override {
        g_store_calls = 0;
        TransportHooks().pool_store = FakePoolStore;
    }
    void TearDown() override { TransportHooks().pool_store = nullptr; }
};

TEST_F(BaseClose, StoredConnectionIsNotClosed) {
    g_store_answer = 1;
    ScriptConn c;
    (void)ChainWrite(c, "tail", 4); // checked
    EXPECT_EQ(ChainClose(c), 1);
    EXPECT_EQ(c.written, "tail");
    EXPECT_EQ(g_store_calls, 1);
    EXPECT_EQ(c.closes, 0);
}

TEST_F(BaseClose, ConnectionNotStoredIsClosed) {
    g_store_answer = 0;
    ScriptConn c;
    (void)ChainClose(c); // checked
    EXPECT_EQ(g_store_calls, 1);
    EXPECT_EQ(c.closes, 1);
}

TEST_F(BaseClose, UnreadInputKeepsAConnectionOutOfThePool) {
    g_store_answer = 1;
    ScriptConn c({"body and more"});
    SetBodyLimit(c.chain, 4);
    char b[4];
    (void)ChainRead(c, b, 4); // checked: "more" stays buffered: not in step with its messages
    (void)ChainClose(c);      // checked
    EXPECT_EQ(g_store_calls, 0);
    EXPECT_EQ(c.closes, 1);
}

TEST(BaseStage, ExactReadsAndCopies) {
    ScriptConn src({"01", "234", "56789"});
    char line[kLineBufSize];
    src.line_buf = line;
    ScriptConn dst;
    EXPECT_EQ(CopyExact(src, dst, 6), 6);
    (void)ChainFlush(dst); // checked
    EXPECT_EQ(dst.written, "012345");
    char b[8];
    EXPECT_EQ(ReadExact(src, b, 8), 4); // the stream ends first
    EXPECT_EQ(CopyExact(src, dst, 1), 0);
    EXPECT_EQ(CopyExact(src, dst, kLineBufSize + 1), 0);
}

} // namespace
} // namespace sievo
