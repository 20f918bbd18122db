// The decoder stage over bodies split at every offset and at random ones, in gzip (with every
// optional header field), zlib, raw deflate, brotli and zstd form, truncated and damaged.

#include "transport/content_inflate.h"

#include "core/header_list.h"
#include "core/header_node.h"
#include "support/deflate.h"
#include "support/log_capture.h"
#include "support/script_conn.h"
#include "transport/base_stage.h"
#include "transport/stage.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>

namespace sievo {
namespace {

using test::ReadAll;
using test::ScriptConn;

// Page text that compresses to a few kilobytes.
std::string PageText(size_t n, uint32_t seed) {
    // The standard fixes what mt19937 yields for a given seed, so a failing seed or offset can be
    // run again with the same text.
    std::mt19937 rng(seed);
    const char* words[] = {"<div class=\"item\">",
                           "</div>\n",
                           "<a href=\"/x?id=",
                           "\">",
                           "</a>",
                           " the ",
                           "proxy ",
                           "filter ",
                           "<script>var a = 1;</script>\n",
                           "&amp; "};
    std::string s = "<html><head><title>Test</title></head><body>\n";
    // The text grows by whole words and numbers, so it is at least n bytes long and may run a
    // little past that. Tests have to compare with text.size(), not with n.
    while (s.size() < n) {
        // The 10 is the number of entries in words and must change with that list.
        s += words[rng() % 10];
        s += std::to_string(rng() % 100000);
    }
    return s;
}

using test::Brotli;
using test::Compress;
using test::Zstd;

// A zstd frame of one raw block holding the first 100 bytes of text, whose header asks for a
// window of 2^window_log bytes.
std::string ZstdRawFrame(const std::string& text, int window_log) {
    // The length is passed because the literal holds a zero byte, where a constructor from a plain
    // C string would stop.
    std::string s("\x28\xb5\x2f\xfd\x00", 5);       // magic; no content size, no checksum
    // For window_log 23 this is 13 << 3 = 0x68, a window of 2^23 bytes or 8 MB. The exponent is
    // stored less 10, so window_log must be at least 10.
    s += static_cast<char>((window_log - 10) << 3); // the window's exponent, no mantissa
    // The three bytes are one little-endian number, 0x000321 = 801 = 1 + (100 << 3): bit 0 marks
    // the last block, type 0 is raw, and the rest is the size. The text must therefore have at
    // least 100 bytes, or the frame is cut short.
    s += std::string("\x21\x03\x00", 3);            // the last block, raw, 100 bytes
    return s + text.substr(0, 100);
}

// Appends v with its low byte first, as the gzip trailer wants it: 0x12345678 becomes 78 56 34 12.
void PutLe32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A gzip member with the optional header fields chosen by flags (RFC 1952).
std::string Gzip(const std::string& text, uint8_t flags) {
    std::string s = {'\x1f', '\x8b', '\x08', static_cast<char>(flags), 0, 0, 0, 0, 0, '\x03'};
    // The optional fields must follow in the order extra, name, comment, header check, whatever
    // the order of their flag bits; 0x1E sets all four. The extra field starts with its length, 5,
    // in two bytes. Its literal is in two parts because the "e" of "extra" would otherwise be read
    // as one more hex digit of \x00.
    if (flags & 0x04)
        s += std::string("\x05\x00"
                         "extra",
                         7);
    // Nine characters and the zero byte that ends the name make 10; without the explicit length
    // that zero would be lost and the name would run on into the data.
    if (flags & 0x08) s += std::string("page.html\0", 10);
    if (flags & 0x10) s += std::string("a comment\0", 10);
    if (flags & 0x02) { // the header's own check: the low half of its CRC-32
        // The check covers all header bytes before it, so it has to be computed after the other
        // optional fields are in s.
        const uLong hcrc = crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()));
        s += static_cast<char>(hcrc & 0xFF);
        s += static_cast<char>((hcrc >> 8) & 0xFF);
    }
    // Negative window bits give bare deflate data, since the gzip header and trailer are written
    // by hand here.
    s += Compress(text, -15);
    // The trailer is 8 bytes, the CRC-32 of the plain text and then its length. Tests that cut off
    // 8 bytes, or flip the byte 8 or 4 from the end, rely on this layout.
    PutLe32(s, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), text.size())));
    PutLe32(s, static_cast<uint32_t>(text.size()));
    return s;
}

// Fixture for a reply whose body passes through the decoder stage. A test first feeds the encoded
// bytes into a ScriptConn, then calls Setup to push the stage according to the header, and then
// reads plain text through the chain.
class Decoder : public ::testing::Test {
protected:
    // The switch belongs to no connection, so it would outlast the test that set it. Resetting it
    // here also covers a test that stops halfway.
    void TearDown() override { InflateLibraryMissing(false); }

    // A reply conn with the encoding header and the decoder pushed.
    static void Setup(ScriptConn& c, const char* encoding = "gzip") {
        EXPECT_TRUE(HeaderAppend(c.headers, "Content-Encoding", encoding));
        // A failed ASSERT leaves only Setup, not the calling test, which goes on with the conn as
        // it is. The macro also needs a function returning void, which is why these checks are not
        // in DecodeSplitAt.
        ASSERT_EQ(SetupDecoding(c), 1);
        ASSERT_NE(FindStage(c.chain, StageKind::InflateStage), nullptr);
        // Once the stage is pushed the reader gets plain text, so a header still naming the
        // encoding would make the next receiver decode it a second time.
        EXPECT_EQ(HeaderFind(c.headers, "Content-encoding"), nullptr);
    }
    static std::string DecodeSplitAt(const std::string& body, size_t k, int read_size = 4096,
                                     const char* encoding = "gzip") {
        ScriptConn c;
        c.FeedSplit(body, k);
        Setup(c, encoding);
        return ReadAll(c, read_size);
    }
};

TEST_F(Decoder, EveryFormSplitAtEveryOffset) {
    const std::string text = PageText(6000, 1);
    // The zlib and raw deflate bodies keep the default "gzip" label, so these entries pass only if
    // the stage goes by the bytes of the body and not by the header alone.
    struct Form {
        const char* name;
        std::string body;
        const char* encoding = "gzip";
    } forms[] = {
        {"gzip", Gzip(text, 0)},          {"gzip name", Gzip(text, 0x08)},
        {"gzip extra", Gzip(text, 0x04)}, {"gzip all fields", Gzip(text, 0x1E)},
        {"zlib", Compress(text, 15)},     {"raw deflate", Compress(text, -15)},
        {"brotli", Brotli(text), "br"},   {"zstd", Zstd(text), "zstd"},
    };
    for (const Form& f : forms) {
        // Both ends are included: at 0 the whole body follows the split, and at body.size() the
        // whole body comes before it.
        for (size_t k = 0; k <= f.body.size(); ++k) {
            std::string got = DecodeSplitAt(f.body, k, 4096, f.encoding);
            if (got != text) {
                ADD_FAILURE() << f.name << " split at " << k << ": " << got.size() << " of " << text.size();
                // One report for each form is enough; a single fault would often fail at thousands
                // of offsets.
                break;
            }
        }
    }
}

TEST_F(Decoder, RandomPiecesAndReadSizes) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        const std::string text = PageText(20000 + rng() % 20000, seed);
        // The seed picks the form: 1 gives gzip with a name, 2 raw deflate, 3 zlib, and so on in
        // turn. All go out under the gzip label.
        std::string body = seed % 3 == 0   ? Compress(text, 15)
                           : seed % 3 == 1 ? Gzip(text, 0x08)
                                           : Compress(text, -15);
        ScriptConn c;
        for (size_t i = 0; i < body.size();) {
            // Odd seeds cut the body into pieces of 1 to 7 bytes, which splits headers and
            // trailers many times over; even seeds use pieces of up to 3000.
            size_t n = 1 + rng() % (seed % 2 ? 7 : 3000);
            c.pieces.push_back(body.substr(i, n));
            i += n;
        }
        Setup(c);
        size_t at = 0;
        char buf[5000];
        for (;;) {
            int want = 1 + static_cast<int>(rng() % sizeof buf);
            // About one read in five passes no buffer. Its bytes cannot be compared, but they
            // still count in at, so the next compared read shows whether exactly r bytes were
            // skipped.
            bool copy = rng() % 5 != 0;
            int r = ChainRead(c, copy ? buf : nullptr, want);
            if (r <= 0) break;
            if (copy && text.compare(at, r, buf, r) != 0) {
                ADD_FAILURE() << "seed " << seed << ": wrong bytes at " << at;
                break;
            }
            at += r;
        }
        EXPECT_EQ(at, text.size()) << "seed " << seed;
        // The same body is read again with a regular feed and read size, for seed 1 a feed step of
        // 38 and reads of 101 bytes.
        ScriptConn again;
        again.Feed(body, 1 + seed * 37);
        Setup(again);
        EXPECT_EQ(ReadAll(again, 1 + static_cast<int>(seed) * 100), text) << "seed " << seed;
    }
}

TEST_F(Decoder, DecodesAsTheBodyArrives) {
    // The text must be large enough for its body to exceed three input blocks by far, because the
    // bound checked below is an unsigned subtraction that would wrap for a smaller body.
    const std::string text = PageText(400000, 8);
    const std::string body = Gzip(text, 0);
    ScriptConn c;
    c.Feed(body, 1000);
    Setup(c);
    char buf[100];
    ASSERT_EQ(ChainRead(c, buf, sizeof buf), 100);
    EXPECT_EQ(text.compare(0, 100, buf, 100), 0);
    // Only the first blocks of the body were read for it.
    EXPECT_GT(c.Unread().size(), body.size() - 3 * kInflateInSize);
}

// All that the first bytes of a deflate stream decode to, as zlib gives it from them alone.
std::string DecodablePrefix(const std::string& z, int window_bits) {
    // Zeroed allocator fields make zlib use its own memory functions, and inflateInit2 reads them,
    // so the struct must be cleared first.
    z_stream zs{};
    inflateInit2(&zs, window_bits);
    // The room of 1 MB is far more than the 20000-byte texts passed in, so one inflate call can
    // give everything and output space never limits the result.
    std::string out(1 << 20, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
    zs.avail_in = static_cast<uInt>(z.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    (void)inflate(&zs, Z_SYNC_FLUSH); // checked
    // avail_out is what was left unused, so the difference is the number of bytes decoded. With no
    // input at all that is 0 and the result is empty.
    out.resize(out.size() - zs.avail_out);
    inflateEnd(&zs);
    return out;
}

TEST_F(Decoder, GivesAllItHoldsBeforeItReadsMore) {
    // The rest of the body is what the server has not sent yet: a read of it would wait, so
    // the text decoded from what came before must all be out first, also when the library
    // still held some of it after filling a read.
    const std::string text = PageText(20000, 3);
    // The window bits also choose the wrapper: 31 is gzip, 15 is zlib and -15 is deflate without a
    // wrapper. The last two share the label "deflate".
    for (int window : {31, 15, -15}) {
        const std::string body = Compress(text, window);
        // k stops short of the full size, so there is always at least one byte left to read too
        // early.
        for (size_t k = 0; k < body.size(); ++k) {
            ScriptConn c;
            c.FeedSplit(body, k);
            Setup(c, window == 31 ? "gzip" : "deflate");
            const std::string want = DecodablePrefix(body.substr(0, k), window);
            // While at least rest bytes are unread, only the first piece was touched. With a body
            // of 5000 and k = 1200, rest is 3800; the read that brings the unread count below 3800
            // ends the loop and its bytes are not added to got.
            const size_t rest = body.size() - k;
            std::string got;
            char buf[1024];
            // Reads until one takes from the rest (or the text ends there).
            for (int r; (r = ChainRead(c, buf, sizeof buf)) > 0 && c.Unread().size() >= rest;)
                got.append(buf, size_t(r));
            if (got.size() < want.size()) {
                ADD_FAILURE() << "window " << window << ", split at " << k << ": " << got.size() << " of "
                              << want.size() << " decoded before the read of the rest";
                break;
            }
        }
    }
}

TEST_F(Decoder, TruncatedBodyEndsWhereItBreaks) {
    const std::string text = PageText(30000, 2);
    const std::string body = Gzip(text, 0x08);
    // A longer cut must never decode to less than a shorter one did.
    size_t last = 0;
    for (size_t cut = 0; cut <= body.size(); cut += 97) {
        ScriptConn c;
        c.Feed(body.substr(0, cut), 512);
        Setup(c);
        std::string got = ReadAll(c);
        // got is compared with just as much of the text, so stopping early is allowed but wrong or
        // surplus bytes are not.
        ASSERT_EQ(text.compare(0, got.size(), got), 0) << "cut at " << cut;
        EXPECT_GE(got.size(), last) << "cut at " << cut;
        EXPECT_TRUE(c.Has(ConnFlags::BodyBroken)) << "cut at " << cut;
        last = got.size();
    }
    // Without this a decoder that gave nothing for each cut would pass the loop.
    EXPECT_GT(last, text.size() / 2);
    // Without its trailer the text is all there, but nothing vouches for it.
    ScriptConn c;
    c.Feed(body.substr(0, body.size() - 8), 700);
    Setup(c);
    EXPECT_EQ(ReadAll(c), text);
    EXPECT_TRUE(c.Has(ConnFlags::BodyBroken));
}

TEST_F(Decoder, ABodyIsWholeOnlyWhenItsStreamEndsProperly) {
    const std::string text = PageText(20000, 10);
    const std::string gz = Gzip(text, 0x08);
    const std::string zl = Compress(text, 15);
    // from_end counts from 1 for the last byte, so passing the full size changes the first byte,
    // as the case with the wrong frame magic does.
    auto flip = [](std::string s, size_t from_end) {
        s[s.size() - from_end] ^= 0x01;
        return s;
    };
    struct Case {
        const char* name;
        std::string body;
        const char* encoding;
        bool broken;
    } cases[] = {
        {"gzip", gz, "gzip", false},
        {"gzip with a wrong CRC", flip(gz, 8), "gzip", true},
        {"gzip with a wrong length", flip(gz, 4), "gzip", true},
        {"gzip without its trailer", gz.substr(0, gz.size() - 8), "gzip", true},
        {"gzip cut in its data", gz.substr(0, gz.size() / 2), "gzip", true},
        {"zlib", zl, "deflate", false},
        {"zlib with a wrong check", flip(zl, 1), "deflate", true},
        {"raw deflate", Compress(text, -15), "deflate", false},
        {"raw deflate cut", Compress(text, -15).substr(0, 100), "deflate", true},
        {"brotli", Brotli(text), "br", false},
        {"brotli cut", Brotli(text).substr(0, Brotli(text).size() - 1), "br", true},
        {"not brotli", std::string(64, '\xff'), "br", true},
        {"zstd", Zstd(text), "zstd", false},
        {"zstd cut", Zstd(text).substr(0, Zstd(text).size() - 1), "zstd", true},
        {"zstd with a wrong frame magic", flip(Zstd(text), Zstd(text).size()), "zstd", true},
        {"zstd with an 8 MB window", ZstdRawFrame(text, 23), "zstd", false},
        {"zstd asking for a 16 MB window", ZstdRawFrame(text, 24), "zstd", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptConn c;
        c.Feed(k.body, 999);
        Setup(c, k.encoding);
        const std::string got = ReadAll(c);
        // Only a prefix is asked for, as broken bodies stop early and the hand-made zstd frames
        // hold just 100 bytes of the text.
        EXPECT_EQ(text.compare(0, got.size(), got), 0);
        EXPECT_EQ(c.Has(ConnFlags::BodyBroken), k.broken);
    }
}

TEST_F(Decoder, DamagedDataStillEnds) {
    const std::string text = PageText(30000, 3);
    for (int seed = 1; seed <= 20; ++seed) {
        std::string body = Compress(text, 15);
        std::mt19937 rng(seed);
        // Sixteen bytes from the middle on are overwritten, which leaves the first half of the
        // stream as it was.
        for (size_t i = body.size() / 2; i < body.size() / 2 + 16; ++i)
            body[i] = static_cast<char>(rng());
        ScriptConn c;
        c.Feed(body, 333);
        Setup(c, "deflate");
        // That this call returns is part of the test: damaged data must not keep the reader
        // looping.
        std::string got = ReadAll(c);
        // What came before the damage is intact; what follows may be anything, but it ends.
        EXPECT_EQ(got.substr(0, text.size() / 3), text.substr(0, text.size() / 3)) << "seed " << seed;
        EXPECT_NE(got, text);
    }
}

TEST_F(Decoder, OnlyTheFirstGzipMemberIsDecoded) {
    // Different seeds make the two texts differ, so output from the second member could not pass
    // for the first.
    const std::string a = PageText(3000, 4), b = PageText(3000, 5);
    ScriptConn c;
    c.Feed(Gzip(a, 0) + Gzip(b, 0), 100);
    Setup(c);
    EXPECT_EQ(ReadAll(c), a);
}

TEST_F(Decoder, ShortAndEmptyBodies) {
    struct Case {
        const char* name;
        std::string body;
        std::string text;
    } cases[] = {
        {"empty", "", ""},
        {"gzip header cut", std::string("\x1f\x8b\x08\x00\x00", 5), ""},
        {"gzip name never ends", std::string("\x1f\x8b\x08\x08\x00\x00\x00\x00\x00\x03page", 14), ""},
        {"tiny raw deflate", Compress("hi", -15), "hi"},
        {"tiny zlib", Compress("", 15), ""},
    };
    for (const Case& k : cases) {
        ScriptConn c;
        // One byte at a time means the stage has to recognise each form from input that is still
        // incomplete.
        c.Feed(k.body, 1);
        Setup(c);
        EXPECT_EQ(ReadAll(c), k.text) << k.name;
    }
}

TEST_F(Decoder, EndTakesTheTrailerAndRemovesTheStage) {
    const std::string text = PageText(5000, 6);
    const std::string body = Gzip(text, 0);
    ScriptConn c({body + "NEXT"});
    // The limit counts encoded bytes, below the decoder, and keeps "NEXT" out of the decoder
    // although it arrives in the same piece.
    SetBodyLimit(c.chain, static_cast<int64_t>(body.size()));
    Setup(c);
    EXPECT_EQ(ReadAll(c), text);
    (void)ChainEnd(c); // checked
    // The decoder has to be off the chain before the next message, whose bytes are not compressed.
    EXPECT_EQ(c.chain, c.base);
    EXPECT_TRUE(c.Has(ConnFlags::BodyDone));
    char rest[8];
    EXPECT_EQ(ChainRead(c, rest, 8), 4);
    EXPECT_EQ(std::string(rest, 4), "NEXT");
}

TEST_F(Decoder, ChunkedBodyIsCompleteOnceTheTextIsRead) {
    const std::string text = PageText(9000, 9);
    const std::string body = Gzip(text, 0);
    std::string chunked;
    // Each chunk carries up to 700 encoded bytes, with the size line "2bc" for a full one. The
    // feed step of 256 does not match this, so size lines and data get split.
    for (size_t i = 0; i < body.size(); i += 700) {
        std::string part = body.substr(i, 700);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        chunked += size + part + "\r\n";
    }
    chunked += "0\r\n\r\n";
    ScriptConn c;
    c.Feed(chunked, 256);
    c.Set(ConnFlags::ChunkedIn);
    SetBodyLimit(c.chain, 0);
    Setup(c);
    EXPECT_EQ(ReadAll(c), text);
    // The trailer and the last chunk were taken when the stream ended, before any end().
    EXPECT_FALSE(c.Has(ConnFlags::ChunkedIn));
    EXPECT_TRUE(c.Has(ConnFlags::BodyDone));
}

TEST_F(Decoder, CloseRemovesTheStage) {
    ScriptConn c;
    c.Feed(Compress(PageText(50000, 7), 15), 1000);
    Setup(c);
    char buf[100];
    // Just 100 bytes of a text of at least 50000 are read, so the close comes in the middle of the
    // stream.
    EXPECT_EQ(ChainRead(c, buf, sizeof buf), 100);
    (void)ChainClose(c); // checked
    EXPECT_EQ(FindStage(c.chain, StageKind::InflateStage), nullptr);
    EXPECT_EQ(c.closes, 1);
}

TEST_F(Decoder, PeekSeesDecodedText) {
    ScriptConn c;
    c.Feed(Gzip("<html>peeked</html>", 0), 3);
    Setup(c);
    char b[6];
    int n = ChainPeek(c, b, 6);
    // A peek may give less than asked for when little has been decoded yet, so 1 to 6 bytes are
    // accepted and compared at that length.
    ASSERT_GE(n, 1);
    EXPECT_EQ(std::string(b, n), std::string("<html>").substr(0, n));
    // The whole text still comes out, which shows that the peek used nothing up.
    EXPECT_EQ(ReadAll(c), "<html>peeked</html>");
}

TEST_F(Decoder, EncodingsThatCannotBeUndone) {
    struct Case {
        const char* encoding; // nullptr: no header
        int result;
        bool pushed;
    } cases[] = {
        {nullptr, 1, false},  {"br", 1, true},        {"identity", 0, false}, {"x-gzip", 1, true},
        {"DEFLATE", 1, true}, {"ZSTD", 1, true},      {"br, gzip", 1, true},  {"br, zstd", 0, false},
        {"brotli", 0, false}, {"zstd;q=1", 0, false},
    };
    for (const Case& k : cases) {
        ScriptConn c({"data"});
        if (k.encoding) {
            EXPECT_TRUE(HeaderAppend(c.headers, "Content-Encoding", k.encoding));
        }
        EXPECT_EQ(SetupDecoding(c), k.result) << (k.encoding ? k.encoding : "none");
        EXPECT_EQ(FindStage(c.chain, StageKind::InflateStage) != nullptr, k.pushed);
        // The header stays exactly when there was one and no stage was pushed: "br, zstd" gives 0
        // and keeps it, so the body is still labelled as what it is.
        EXPECT_EQ(HeaderFind(c.headers, "Content-encoding") != nullptr, k.encoding && !k.pushed);
    }
}

TEST_F(Decoder, WithoutTheLibraryPagesStayEncoded) {
    test::LogCapture log({4});
    InflateLibraryMissing(true);
    ScriptConn c({Gzip("text", 0)});
    // The header is added by hand because Setup insists on a result of 1.
    EXPECT_TRUE(HeaderAppend(c.headers, "Content-Encoding", "gzip"));
    EXPECT_EQ(SetupDecoding(c), 0);
    EXPECT_EQ(c.chain, c.base);
    EXPECT_NE(HeaderFind(c.headers, "Content-encoding"), nullptr);
    EXPECT_EQ(SetupDecoding(c), 0);
    // Said once; a failed load is not tried again.
    EXPECT_EQ(log.Count("RFailed to load zlib.dll - can't decode page"), 1);

    // Clearing the switch must also clear the remembered failure, since the next call is expected
    // to load the library and decode the same connection.
    InflateLibraryMissing(false);
    EXPECT_EQ(SetupDecoding(c), 1);
    EXPECT_TRUE(log.Has("wLoaded: zlib.dll"));
    EXPECT_EQ(ReadAll(c), "text");
}

constexpr size_t kCountBlock = 1 << 16;

// Reads the decoded body in large blocks without keeping it; the bytes read.
uint64_t CountDecoded(ScriptConn& c) {
    // Static storage keeps 64 KB off the stack. The buffer is shared by all calls, so the function
    // must not run on two threads at once.
    static char buf[kCountBlock];
    uint64_t total = 0;
    for (int r; (r = ChainRead(c, buf, sizeof buf)) > 0;)
        total += static_cast<uint64_t>(r);
    // An end and a failure both stop the loop, so callers check BodyBroken to tell them apart.
    return total;
}

TEST_F(Decoder, BombsAreCutAtTheBoundAndMarkedBroken) {
    struct Bomb {
        const char* encoding;
        size_t zeros;
    } bombs[] = {{"gzip", size_t{1} << 30}, {"zstd", size_t{1} << 30}, {"br", size_t{256} << 20}};
    for (const Bomb& b : bombs) {
        const std::string body = test::CompressedZeros(b.encoding, b.zeros);
        ScriptConn c;
        c.Feed(body, 16384);
        Setup(c, b.encoding);
        const uint64_t got = CountDecoded(c);
        EXPECT_GT(got, kInflateFloorBytes) << b.encoding;
        // The bound may be noticed only after a read has been filled, so one block of excess is
        // allowed.
        EXPECT_LE(got, kInflateFloorBytes + kCountBlock) << b.encoding;
        EXPECT_TRUE(c.Has(ConnFlags::BodyBroken)) << b.encoding;
        // The rest of the bomb was never read.
        EXPECT_GT(c.Unread().size(), body.size() / 2) << b.encoding;
    }
}

TEST_F(Decoder, LargeOrHighlyCompressedPagesWithinTheBoundDecodeWhole) {
    // The two cases pass for different reasons: the zeros compress extremely well but stay one
    // byte under the floor, while the page text runs at least 2 MB past it at an ordinary ratio.
    // Size alone or ratio alone must not cut a body.
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"zeros under the floor", std::string(kInflateFloorBytes - 1, '\0')},
        {"page text over the floor", PageText(kInflateFloorBytes + (2u << 20), 5)},
    };
    for (const Case& k : cases) {
        ScriptConn c;
        c.Feed(Compress(k.text, 31), 16384);
        Setup(c);
        EXPECT_EQ(CountDecoded(c), k.text.size()) << k.name;
        EXPECT_FALSE(c.Has(ConnFlags::BodyBroken)) << k.name;
    }
}

} // namespace
} // namespace sievo
