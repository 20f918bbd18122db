// Streaming input: the same expression over the same text gives the same end and captures
// whether the text is in memory or arrives through a connection's stage chain in pieces.

#include "match_fixture.h"
#include "support/recording_ui.h"
#include "support/script_conn.h"

#include "match/matcher_input.h"
#include "transport/stage.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace sievo {
namespace {

using test::Compile;
using test::MemRun;
using test::ScriptConn;

constexpr int kStreamBuffer = 1 << 16;

// What a run leaves behind, with capture texts as offsets into the text.
struct Outcome {
    // -1 stands for no match. In slots, an offset of -1 likewise marks a slot without text.
    long end = -1;
    std::vector<std::pair<long, int>> slots; // slots 0-9 and the numbered ones in use
    int numbered = 0;

    bool operator==(const Outcome&) const = default;
};

// Captures point into the text that was matched, so subtracting base makes runs over different
// buffers comparable. base must be the start of the very buffer the run used.
Outcome Capture(const MatchState& st, const char* base, const char* r) {
    Outcome o;
    o.end = r ? r - base : -1;
    o.numbered = st.numbered;
    // The second condition keeps the index inside the slot array, whatever numbered says.
    for (int i = 0; i < kNumberedBase + st.numbered && i < kCaptureSlots; ++i) {
        const CaptureSlot& s = st.slots[i];
        o.slots.emplace_back(s.text ? s.text - base : -1, s.length);
    }
    return o;
}

// Lets the test framework print both outcomes readably when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << "end " << o.end << " numbered " << o.numbered << " slots";
    for (auto& s : o.slots)
        os << " (" << s.first << "," << s.second << ")";
    return os;
}

// MemRun gives the end as an offset, so it is turned back into a pointer for Capture, with null
// for no match.
Outcome InMemory(const MatchExpr* e, const std::string& text) {
    MemRun r(e, text);
    return Capture(r.st, r.Text(), r.End() < 0 ? nullptr : r.Text() + r.End());
}

// A streaming run: the matcher pulls the text from a connection that delivers these pieces.
class StreamRun {
public:
    // st points at conn_, desc_ and the storage of buf_, so the object has to stay where it was
    // built for as long as st is used.
    explicit StreamRun(std::vector<std::string> pieces) : conn_(std::move(pieces)), buf_(kStreamBuffer) {
        desc_ = BufferDesc{buf_.data(), static_cast<int>(buf_.size())};
        st.tag = kTagWeb;
        st.input = &conn_;
        st.buffer = &desc_;
        st.position = buf_.data();
        // With read_pos at the start of the buffer nothing has been read yet, so even the first
        // byte has to come from the connection.
        st.read_pos = buf_.data();
        st.available = buf_.data();
        st.end = buf_.data() + buf_.size() - 2; // the read limit: far beyond any test text
        MatchReset(st);
    }
    // Neither rewinds the connection nor resets the state, which is why the tests build a new
    // StreamRun for each run.
    Outcome Run(const MatchExpr* e) { return Capture(st, buf_.data(), MatchRun(st, e)); }

    MatchState st{};
    ScriptConn conn_;

private:
    std::vector<char> buf_;
    BufferDesc desc_{};
};

// Cuts must be in ascending order and no larger than the text's size, because c - from is
// unsigned. "abcd" with cuts 1 and 3 gives "a", "bc", "d"; without cuts the text is one piece. A
// cut at 0 or at the size gives an empty piece.
std::vector<std::string> SplitAt(const std::string& text, const std::vector<size_t>& cuts) {
    std::vector<std::string> pieces;
    size_t from = 0;
    for (size_t c : cuts) {
        pieces.push_back(text.substr(from, c - from));
        from = c;
    }
    pieces.push_back(text.substr(from));
    return pieces;
}

struct Sample {
    const char* expr;
    std::string text;
};

// Three tests below go through this table, so a new entry is checked split in two, byte by byte,
// and with the shortcuts off.
const Sample kSamples[] = {
    {"abc", "ABCD"},
    {"a*c", "abcbc"},
    {"a*", "abcdef"},
    {"(a)*", "abc"},
    {"(a)* ", "abc"},
    {"a* ", "abc  d"},
    {"(a|ab)c", "abc"},
    {"a+b", "aaaab"},
    {"a++ab", "aaab"},
    {"\\1x", "1234x"},
    {"(ab)\\2c", "abc"},
    {"\\s", ""},
    {"\\s", "   x"},
    {"?", ""},
    {"[#1:1000]", "\"7345\""},
    {"[#1:10]", "7\""},
    {"[#-99:99]", "-42x"},
    {"\"*'", "'a\"b'c"},
    {"\"*'", "'a\\'b'c'"},
    {"(^ab)a", "ac"},
    {"^ab", "xy"},
    {"a&&?", "ab"},
    {"x+{2,*}", "xxxxxy"},
    {"\\wx", "abcdx"},
    {"\\w", "word>"},
    {"\\w ", "word more"},
    {"a=b", "a  =  b"},
    {"x[^a]", "x"},
    {"x\\s", "x"},
    {"a b", "a \r\n\t b"},
    {"*x(y|z)", "axbxxz"},
    {"((a|b)c|bd)e", "bde"},
    {"x\\0", "xabcdefgh"},
    {"(*)\\1end", "some text before the end"},
    {"\\#,\\#,\\#;", "one,two,three;"},
    {"<a href=\"*'>", "<a href = 'http://x.y/a\"b'>"},
    {"<img* src=\"\\1'*>", "<img border=0 src=\"/pics/x.gif\" alt='x'>"},
    {"<(script|style)\\1*</\\1>", "<script>var a = 1;</script>"},
    {"<(script|style)\\1*</\\1>", "<style>a{}</style>"},
    {"<div (class|id)=\"(ad|banner)\\2'*>", "<div class=\"banner\" x>"},
    {"(<[^>]+>)\\3+", "<b><i><u>text"},
    {"<!--*-->", "<!-- a comment -- still -->after"},
    {"[a-z]+{3,5}[0-9]", "abcd7"},
    {"(a|b|c)++{2,*}d", "abcabd"},
    {"^(<script|<style)", "<p>"},
    {"(x|)+y", "xxy"},
    {"(\\w)\\1 (\\w)\\2", "alpha   beta"},
    {"foo&&\\w", "foobar"},
    {"\\w&&foo", "foo bar"},
    {"*&b", "bcd"},
    {"*a*b*c", "xaxbxaxbxc"},     // each "*" retried after the ones before it failed
    {"*a*(b)\\1*c", "abxabbxc"},  // a capture after the "*": nothing remembered
    {"*a*\"x'*c", "a'x'a\"x\"c"}, // quote state after the "*" likewise
    {"(*a|*b)*c", "bbaxc"},
};

TEST(MatchStream, EverySplitOffsetGivesTheInMemoryOutcome) {
    for (const Sample& s : kSamples) {
        ExprPtr e = Compile(s.expr);
        ASSERT_TRUE(e) << s.expr;
        Outcome want = InMemory(e.get(), s.text);
        // Both ends are included, so an empty piece before or after the text must not be taken for
        // the end of the data.
        for (size_t k = 0; k <= s.text.size(); ++k) {
            StreamRun run(SplitAt(s.text, {k}));
            EXPECT_EQ(run.Run(e.get()), want) << s.expr << " over \"" << s.text << "\" split at " << k;
        }
    }
}

TEST(MatchStream, ShortcutsChangeNoOutcome) {
    for (const Sample& s : kSamples) {
        ExprPtr e = Compile(s.expr);
        Outcome want = InMemory(e.get(), s.text);
        // The flag is global, so it has to be set back to true before the next sample and the
        // later tests. The expression is compiled before the switch, so the two runs share the
        // same code.
        gMatchShortcuts = false;
        Outcome plain = InMemory(e.get(), s.text);
        gMatchShortcuts = true;
        EXPECT_EQ(plain, want) << s.expr << " over \"" << s.text << "\"";
    }
}

TEST(MatchStream, OneByteAtATimeGivesTheInMemoryOutcome) {
    for (const Sample& s : kSamples) {
        ExprPtr e = Compile(s.expr);
        Outcome want = InMemory(e.get(), s.text);
        std::vector<size_t> cuts;
        // Starting at 1 avoids an empty first piece. Texts of no or one byte get no cuts and
        // arrive as a single piece.
        for (size_t k = 1; k < s.text.size(); ++k)
            cuts.push_back(k);
        StreamRun run(SplitAt(s.text, cuts));
        EXPECT_EQ(run.Run(e.get()), want) << s.expr << " over \"" << s.text << "\"";
    }
}

TEST(MatchStream, RandomPiecesFromFixedSeedsGiveTheInMemoryOutcome) {
    std::string page;
    // The numbers make places on the page distinct: width=39 stands in the last line alone, so the
    // expression ending in width=[#39]> has to read through all the lines before it.
    for (int i = 0; i < 40; ++i) {
        page += "<div class=\"c" + std::to_string(i) + "\"><a href='/p/" + std::to_string(i * 7) +
                "'>link</a> <img src=\"/i" + std::to_string(i) + ".gif\" width=" + std::to_string(i) + ">\n";
    }
    const char* exprs[] = {
        "*<img* width=[#30:35]",
        "*<a href=\"\\1'>\\2</a>*\\3.gif",
        "*(<div class=\"c1\\4'>|<div class=\"c2\\4'>)*</a>",
        "<div*</div>",
        "*(<img[^>]+>)\\#*(<img[^>]+>)\\#*(<img[^>]+>)\\#",
        "*c3[0-9]&&c3?",
        "*width=[#39]>",
    };
    for (const char* x : exprs) {
        ExprPtr e = Compile(x);
        ASSERT_TRUE(e) << x;
        Outcome want = InMemory(e.get(), page);
        for (unsigned seed = 1; seed <= 20; ++seed) {
            std::mt19937 rng(seed);
            // A step of at least 1 keeps the cuts strictly ascending, as SplitAt needs, and makes
            // the loop end. No piece is longer than 64 bytes. The seed makes a failure repeatable,
            // though another standard library may turn the same seed into other cuts.
            std::uniform_int_distribution<size_t> step(1, 64);
            std::vector<size_t> cuts;
            for (size_t k = step(rng); k < page.size(); k += step(rng))
                cuts.push_back(k);
            StreamRun run(SplitAt(page, cuts));
            EXPECT_EQ(run.Run(e.get()), want) << x << " seed " << seed;
        }
    }
}

TEST(MatchStream, FetchesOnlyWhatTheMatchNeeds) {
    std::string text(5000, 'x');
    text = "abc" + text;
    ExprPtr e = Compile("abc");
    StreamRun run({text});
    EXPECT_EQ(run.Run(e.get()).end, 3);
    // One read of at most a piece: the rest of the page is left for later.
    EXPECT_LE(run.st.read_pos - run.st.position, kFetchPiece);
}

TEST(MatchStream, AMatchOverWhereTheDataEndsWaitsForNoMore) {
    // The next piece is what the server has not sent yet: reading it would wait for it.
    const struct {
        const char* expr;
        std::vector<std::string> pieces;
        long end;
        const char* unread;
    } cases[] = {
        {"abc", {"abc", "def"}, 3, "def"}, {"a*c", {"abc", "x"}, 3, "x"},
        {"a(b|c)", {"ac", "x"}, 2, "x"},   // the end of a group, then of the expression
        {"(a|ab)c", {"abc", "x"}, 3, "x"}, // after a failed alternative
        {"a&&?", {"a", "b"}, 1, "b"},      // the second operand within the first one's span
        {"ab+", {"ab", "bx"}, 3, ""},      // a repetition may go on: it must look
        {"ab\\s", {"ab", " x"}, 3, ""},    // so must a space run
        {"a(^b)", {"a", "c"}, 1, ""},      // and a negation
        {"a\\1b", {"axb", "y"}, 3, "y"},   // a capture run, once its rest has matched
    };
    for (const auto& c : cases) {
        ExprPtr e = Compile(c.expr);
        ASSERT_TRUE(e) << c.expr;
        StreamRun run(c.pieces);
        EXPECT_EQ(run.Run(e.get()).end, c.end) << c.expr;
        EXPECT_EQ(run.conn_.Unread(), c.unread) << c.expr;
    }
}

TEST(MatchStream, TheEndOfTheDataEndsTheText) {
    ExprPtr e = Compile("ab*");
    StreamRun run({"ab", "cd"});
    EXPECT_EQ(run.Run(e.get()).end, 4);
    // The read limit began far beyond the data. Once the connection has no more to give, it is
    // pulled back to the last byte read, and a 0 stands there.
    EXPECT_EQ(run.st.end, run.st.read_pos);
    EXPECT_EQ(*run.st.end, 0);
}

TEST(MatchStream, OutputIsFlushedBeforeWaitingForInput) {
    ScriptConn out;
    ASSERT_EQ(ChainWrite(out, "already filtered", 16), 16);
    ASSERT_EQ(out.written, ""); // held in the base stage's output buffer
    ExprPtr e = Compile("abc");
    StreamRun run({"abc"});
    // Nothing in this test flushes out itself, so the bytes that appear in out.written were pushed
    // there by the run. Otherwise the receiver would wait for finished output while the matcher
    // waits for input.
    run.st.output = &out;
    EXPECT_EQ(run.Run(e.get()).end, 3);
    EXPECT_EQ(out.written, "already filtered");
}

TEST(MatchStream, AReadPastTheBufferIsShortenedAndReported) {
    test::RecordingUi ui;
    test::UiScope scope(&ui);
    // 100 bytes are more than the 32-byte buffer can take, and none of them is the b that the
    // expression looks for, so the star keeps asking for input until the buffer is full.
    ScriptConn conn({std::string(100, 'a')});
    // The buffer describes 32 bytes of a larger array, so the read limit stays a valid pointer.
    char storage[2048] = {};
    char* buf = storage;
    constexpr int kBufSize = 32;
    BufferDesc desc{buf, kBufSize};
    MatchState st{};
    st.input = &conn;
    st.buffer = &desc;
    st.position = st.read_pos = buf;
    st.available = buf;
    st.end = buf + 2000; // a read limit the buffer cannot hold
    ExprPtr e = Compile("a*b");
    EXPECT_EQ(MatchRun(st, e.get()), nullptr);
    ASSERT_FALSE(ui.Boxes().empty());
    EXPECT_EQ(ui.Boxes()[0].title, kAppErrorTitle);
    // Compares just the start of the message, up to the minus sign; the number after it is left
    // open.
    EXPECT_EQ(ui.Boxes()[0].text.rfind("Read Over=-", 0), 0u);
    EXPECT_LE(st.read_pos, buf + kBufSize - 1); // the last byte stays spare
    EXPECT_EQ(st.end, st.read_pos);             // the text ends with what the buffer holds
}

} // namespace
} // namespace sievo
