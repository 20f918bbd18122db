// The matchers over text in memory: where a match ends, the order of tries, captures.

#include "match_fixture.h"

#include "core/conn.h"
#include "core/request_info.h"
#include "match/list_hooks.h"
#include "match/matcher_input.h"
#include "match/replace_code.h"
#include "support/recording_ui.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace sievo {
namespace {

using test::Compile;
using test::EndOf;
using test::MemRun;

struct EndCase {
    const char* expr;
    std::string text;
    long end; // -1: no match
};

class MatchEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(MatchEnd, EndsWhereExpected) {
    const EndCase& c = GetParam();
    EXPECT_EQ(EndOf(c.expr, c.text), c.end) << "expr " << c.expr << " text " << c.text;
    // The first-byte shortcuts only skip tries that would fail.
    gMatchShortcuts = false;
    EXPECT_EQ(EndOf(c.expr, c.text), c.end) << "without shortcuts: expr " << c.expr << " text " << c.text;
    gMatchShortcuts = true;
}

// The documented behaviour of both matchers.
INSTANTIATE_TEST_SUITE_P(
    Documented, MatchEnd,
    ::testing::Values(EndCase{"abc", "ABCD", 3}, EndCase{"abc", "aBc", 3},
                      EndCase{"a*c", "abcbc", 3}, // simple: shortest
                      EndCase{"a*", "abc", 3}, EndCase{"(a)*", "abc", 3},
                      EndCase{"(a)* ", "abc", 3}, // full: the rest matched empty, "*" takes all
                      EndCase{"a* ", "abc", 1},   // simple: the rest matched empty right away
                      EndCase{"(a|ab)c", "abc", 3}, EndCase{"a+b", "aaab", 4}, EndCase{"a+b", "b", 1},
                      EndCase{"a+ab", "aaab", -1},                        // a repetition gives nothing back
                      EndCase{"a++ab", "aaab", 4}, EndCase{"\\s", "", 0}, // the NUL at the end is white space
                      EndCase{"?", "", -1}, EndCase{"[#1:10]", "\"7\"", 3}, EndCase{"[#1:10]", "7\"", 1},
                      EndCase{"\"*'", "'a\"b'c", 5},  // the remembered quote is the single one
                      EndCase{"\"*'", "'a\\'b'c", 6}, // an escaped quote does not close
                      EndCase{"(^ab)a", "ac", 1}, EndCase{"(^ab)a", "ab", -1}, EndCase{"^ab", "xy", 0},
                      EndCase{"^ab", "ab", -1}, EndCase{"a&&?", "ab", 1}, EndCase{"ab&&a", "ab", -1},
                      EndCase{"x+{2,*}", "x", -1}, EndCase{"x+{2,*}", "xxxxx", 5}, EndCase{"x+{3}", "xx", -1},
                      EndCase{"x+{3}", "xxxx", 3}, EndCase{"[A-Z]", "q", 1}, EndCase{"[a-z]", "Q", 1},
                      EndCase{"[\\A]", "A", -1}, EndCase{"[\\A]", "a", -1}, EndCase{"[#-5:10]", "-3", 2},
                      EndCase{"[#-5:10]", "\"7\"", 3}, EndCase{"[#-5:10]", "11", -1}, EndCase{"[#5]", "5", 1},
                      EndCase{"[#5]", "6", -1}, EndCase{"[#*:*]", "-2147483648", 11},
                      EndCase{"[#*:*]", "x", -1}, EndCase{"$NOSUCH(x)", "$NOSUCHx", 8},
                      EndCase{"a^b", "a^b", 3}, EndCase{"*+", "abc", 3}));

// Shapes that once took time exponential in the number of "*": each must finish at once, and
// give what the expression as written gives (as written, a failure there is what running out
// of steps gives; a second alternative needs a shorter text to be reached without the memo).
const std::string kXs(200, 'x');
INSTANTIATE_TEST_SUITE_P(ManyWildcards, MatchEnd,
                         ::testing::Values(EndCase{"R*x*x*x*x*x*h>", "R" + kXs, -1},
                                           EndCase{"R*x*x*x*x*x*h>", "R" + kXs + "h>", 203},
                                           EndCase{"R******h>", "R" + kXs, -1}, EndCase{"R***h>", "Rah>", 4},
                                           EndCase{"(R)*x*x*x*x*x*h>", "R" + kXs, -1},
                                           EndCase{"(R*x*x*x*x*x*h>|R)", "R" + kXs.substr(0, 20), 1},
                                           EndCase{"R*x*x*x*x*x*(h|y)>", "R" + kXs + "y>", 203}));

// Stars with white space between them: a "*" whose rest is another "*" after space runs gives
// up once that rest failed. The ends are those of the expression tried at every split.
const std::string kWords = "R a bb c dd e ff g hh i jj k ll m nn o pp q rr s tt u vv w";
INSTANTIATE_TEST_SUITE_P(
    StarsBetweenSpaces, MatchEnd,
    ::testing::Values(EndCase{"R* * *h>", kWords, -1}, EndCase{"R* * *h>", kWords + " h>", 61},
                      EndCase{"R* * *h>", "Rh>", 3}, // every space run and "*" empty
                      EndCase{"R*  *\t*h>", kWords + "\th>", 61}, EndCase{"R* *\\sh>", kWords + " h>", 61},
                      EndCase{"(R* * *h>)", kWords, -1}, EndCase{"(R* * *h>)", kWords + " h>", 61},
                      EndCase{"(^* * *<start)", kWords, 0}, EndCase{"(^* * *<start)", kWords + "<start", -1},
                      EndCase{"R* * *(h|y)>", kWords + " y>", 61},
                      EndCase{"R* * * ", kWords, 2},    // simple: the rest matched at once, past one space
                      EndCase{"(R* * * )", kWords, 58}, // full: then "*" takes all
                      EndCase{"R* * *\\1x", kWords + "x", 59}, // a capture after: no giving up early
                      EndCase{"R* *\"*'", "R a \"b\" 'c'", 7}));

// Cases found risky while building the matchers.
INSTANTIATE_TEST_SUITE_P(
    Risky, MatchEnd,
    ::testing::Values(
        EndCase{"a|b&c", "c", -1},  // (a or b) and c: nothing starts with both
        EndCase{"a&b|c", "c", -1},  // a and (b or c)
        EndCase{"a?&a|b", "ab", 2}, // "&" extends to the farther end
        EndCase{"a&a?|b", "ab", 2}, EndCase{"ab&a", "abc", 2}, EndCase{"(x|y)+z", "xyxz", 4},
        EndCase{"(ab|a)*d", "abad", 4}, EndCase{"x[^a]", "x", -1}, // the NUL at the end is never consumed
        EndCase{"x?", "x", -1}, EndCase{"x\\s", "x", 1}, EndCase{"a b", "ab", 2}, // a space run may be empty
        EndCase{"a b", "a \t\r\n b", 7}, EndCase{"a\\sb", "ab", -1}, EndCase{"\\wx", "abx", 3},
        EndCase{"\\wx", "a bx", -1},                         // "\w" stops at white space
        EndCase{"\\w", "ab>c", 2}, EndCase{"\\w", " ab", 0}, // last: zero bytes are enough
        EndCase{"(\\w)", "ab c", 2}, EndCase{"(\\wx)", "ab>x", -1}, EndCase{"a=b", "a \t= b", 6},
        EndCase{"a=b", "ab", -1}, EndCase{"\"x'", "\"x\"", 3},
        EndCase{"\"x'", "\"x'", -1},  // the remembered quote must be met
        EndCase{"x'", "x'", 2},       // without an opening one, a single quote
        EndCase{"[%41-%43]", "B", 1}, // hex items are lowered like letters
        EndCase{"[^%00-%20]", "a", 1}, EndCase{"[^%00-%20]", " ", -1}, EndCase{"[a-]", "-", 1},
        EndCase{"[\\]]", "]", 1}, EndCase{"[^]", "z", 1},
        EndCase{"a\\ b", "a b", 3}, // an escaped space is that byte
        EndCase{"a\\ b", "ab", -1}, EndCase{"a\\ b", "a  b", -1},
        EndCase{"a\x01"
                "b",
                "a\x01"
                "b",
                3}, // a control byte is itself, not an opcode
        EndCase{"a\x01"
                "b",
                "a b", -1},
        EndCase{"\\t\\n\\r", "\t\n\r", 3},
        EndCase{"a\r\nb", "ab", 2}, // line ends in an expression are ignored
        EndCase{"\r\n", "zz", 0}, EndCase{"[#10]", "10x", 2},
        EndCase{"[#4294967297]", "1", 1}, // 32-bit arithmetic wraps
        EndCase{"[#1:2]", "\"1", -1},     // an opening quote needs a closing one
        EndCase{"x+{0,2}y", "xxxy", -1}, EndCase{"x+{*,2}y", "xxy", 3}, EndCase{"x++{2,*}x", "xxxx", 3},
        EndCase{"(a)+b", "aaab", 4}, EndCase{"(ab)+c", "ababc", 5}, EndCase{"(a|b)(c|d)", "bd", 2},
        EndCase{"((a|b)c|bd)e", "bde", 3}, EndCase{"(*)x", "abx", 3},
        EndCase{"*x(y|z)", "axbxz", 5}, // back-tracks into the "*" after the group fails
        EndCase{"(^a)*", "abc", -1}, EndCase{"(^a)*", "bc", 2}, EndCase{"^", "abc", -1},
        EndCase{"^(^a)", "a", 0}, EndCase{"^(^a)", "b", -1},
        EndCase{"^(^a)c", "xy", 0}, // the mask of a double negation must not reject this
        EndCase{"(^(^idd)\\0u)i", "i", 1}, EndCase{"(^(^idd)\\0u)i", "", -1},
        EndCase{"a$STOP()", "a", -1}, // a command fails without the runtime's connections
        EndCase{"\\h", "example.com", -1}));

TEST(MatchCaptures, CaptureRunAndGroupMark) {
    ExprPtr run = Compile("\\1x");
    MemRun a(run.get(), "123x");
    EXPECT_EQ(a.End(), 4);
    EXPECT_EQ(a.Slot(1), "123");
    EXPECT_TRUE(a.st.flags & kMatchCaptured);

    ExprPtr group = Compile("(ab)\\2c");
    MemRun b(group.get(), "abc");
    EXPECT_EQ(b.End(), 3);
    EXPECT_EQ(b.Slot(2), "ab");

    MemRun c(group.get(), "abd", 2, "old");
    EXPECT_EQ(c.End(), -1);
    EXPECT_EQ(c.Slot(2), "old");
}

TEST(MatchCaptures, CaptureRunReachingTheRestEmptyTakesAll) {
    ExprPtr e = Compile("x\\0");
    MemRun r(e.get(), "xabc");
    EXPECT_EQ(r.End(), 4);
    EXPECT_EQ(r.Slot(0), "abc");
}

TEST(MatchCaptures, NumberedSlotsInOrderAndTheLastOnesShareSlot109) {
    std::string expr, text;
    for (int i = 0; i < 103; ++i) {
        expr += "(?)\\#";
        text += static_cast<char>('!' + i);
    }
    ExprPtr e = Compile(expr);
    ASSERT_TRUE(e);
    MemRun r(e.get(), text);
    ASSERT_EQ(r.End(), 103);
    for (int i = 0; i < 99; ++i)
        EXPECT_EQ(r.Slot(kNumberedBase + i), text.substr(i, 1)) << i;
    // Groups finish in reverse order once the rest has matched, so of the groups sharing slot
    // 109 the first one writes it last.
    EXPECT_EQ(r.Slot(109), text.substr(99, 1));
    EXPECT_EQ(r.st.numbered, kNumberedSlots);
}

TEST(MatchCaptures, FailedAlternativeGivesItsNumberedSlotBack) {
    ExprPtr e = Compile("\\#x|\\#y");
    MemRun r(e.get(), "aby");
    ASSERT_EQ(r.End(), 3);
    EXPECT_EQ(r.st.numbered, 1);
    EXPECT_EQ(r.Slot(10), "ab");
}

TEST(MatchCaptures, RepeatedGroupKeepsTheLastRepetition) {
    ExprPtr e = Compile("((a|b))\\3+c");
    MemRun r(e.get(), "abbac");
    ASSERT_EQ(r.End(), 5);
    EXPECT_EQ(r.Slot(3), "a");
}

TEST(MatchCaptures, NegatedGroupLeavesNoCapture) {
    ExprPtr e = Compile("(^x)\\4a");
    MemRun r(e.get(), "ab");
    // The mark after a negated group runs as a capture run once the body failed.
    ASSERT_EQ(r.End(), 1);
    EXPECT_EQ(r.Slot(4), "");
}

TEST(MatchCaptures, LongCapturesNeverReadAsReplaceCode) {
    std::string text(70000, 'a');
    ExprPtr e = Compile("(*)\\1");
    MemRun r(e.get(), text);
    ASSERT_EQ(r.End(), 70000);
    EXPECT_EQ(r.st.slots[1].length, kCaptureMaxLen);
}

TEST(MatchRepeat, BoundsAbove65535MeanAtLeastThatMany) {
    ExprPtr e = Compile("x+{70000}");
    ASSERT_TRUE(e);
    EXPECT_EQ(MemRun(e.get(), std::string(65534, 'x')).End(), -1);
    EXPECT_EQ(MemRun(e.get(), std::string(65535, 'x')).End(), 65535);
    EXPECT_EQ(MemRun(e.get(), std::string(70001, 'x')).End(), 70001);
}

TEST(MatchState, ResetEmptiesSlotsZeroToNineAndTheFlags) {
    MatchState st{};
    const char* t = "abc";
    for (auto& s : st.slots)
        s = CaptureSlot{t, 3};
    st.numbered = 7;
    st.flags = kMatchCaptured | kMatchStop | kMatchKill;
    MatchReset(st);
    for (int i = 0; i < kNumberedBase; ++i)
        EXPECT_EQ(st.slots[i].text, nullptr);
    EXPECT_EQ(st.slots[10].text, t); // numbered slots are reused from 10 on
    EXPECT_EQ(st.numbered, 0);
    EXPECT_EQ(st.flags, kMatchKill);
}

TEST(MatchState, ForgetEmptiesSlotsInsideTheRangeOnly) {
    MatchState st{};
    char area[32] = "0123456789";
    const char* other = "elsewhere";
    st.numbered = 2;
    st.slots[1] = CaptureSlot{area + 2, 3};
    st.slots[3] = CaptureSlot{other, 4};
    st.slots[10] = CaptureSlot{area + 9, 1};
    st.slots[11] = CaptureSlot{area + 10, 1}; // just past the range
    st.slots[12] = CaptureSlot{area, 1};      // beyond the numbered count: not in use
    MatchForget(st, area, 10);
    EXPECT_EQ(st.slots[1].text, nullptr);
    EXPECT_EQ(st.slots[3].text, other);
    EXPECT_EQ(st.slots[10].text, nullptr);
    EXPECT_EQ(st.slots[11].text, area + 10);
    EXPECT_EQ(st.slots[12].text, area);
}

TEST(MatchText, WholeTextFromItsStart) {
    ExprPtr e = Compile("b*");
    EXPECT_EQ(MatchText("bcd", e.get()), 1);
    EXPECT_EQ(MatchText("abc", e.get()), 0); // anchored at the first byte
    EXPECT_EQ(MatchText("abc", nullptr), 1); // no expression: always a match
    ExprPtr s = Compile("\\s");
    EXPECT_EQ(MatchText("", s.get()), 1);
}

TEST(MatchRun, NestingBeyondTheLimitIsNoMatchNotACrash) {
    std::string expr, text(6000, 'a');
    for (int i = 0; i < 6000; ++i)
        expr += "(a)";
    ExprPtr e = Compile(expr);
    ASSERT_TRUE(e);
    EXPECT_EQ(MemRun(e.get(), text).End(), -1);
    // Shallow enough, the same shape matches.
    ExprPtr small = Compile("(a)(a)(a)(a)");
    EXPECT_EQ(MemRun(small.get(), text).End(), 4);
}

// The budget is set small for a test and put back whatever the test does.
struct BudgetScope {
    explicit BudgetScope(int64_t n) { MatchNesting::SetBudget(n); }
    ~BudgetScope() { MatchNesting::SetBudget(kMatchStepBudget); }
};

TEST(MatchRun, AnAttemptOutOfStepsFailsWhereItStartedAndSaysSo) {
    struct Case {
        const char* expr;
        long within; // the end with a budget big enough
    };
    const std::string text = "<" + std::string(400, 'x') + "y>";
    const Case cases[] = {
        {"<*?y>", 403},   // simple matcher: one position per step
        {"(<)*?y>", 403}, // full matcher
        {"^<*?z", 0},     // a negation whose steps ran out must not turn into a match
        {"<(^*?z)x", 2},  // a negated group likewise
    };
    for (const Case& c : cases) {
        ExprPtr e = Compile(c.expr);
        ASSERT_TRUE(e) << c.expr;
        {
            BudgetScope small(50);
            MemRun r(e.get(), text);
            EXPECT_EQ(r.End(), -1) << c.expr;
            EXPECT_TRUE(r.st.flags & kMatchOverBudget) << c.expr;
        }
        MemRun r(e.get(), text);
        EXPECT_EQ(r.End(), c.within) << c.expr;
        EXPECT_FALSE(r.st.flags & kMatchOverBudget) << c.expr;
    }
}

// Stars between space runs try the rest once per position, not once per position for each
// "*": a budget that several passes over the text would use up is enough.
TEST(MatchRun, StarsBetweenSpacesTryEachPositionOnce) {
    const std::string text = "R" + std::string(400, ' ') + "x";
    for (const char* expr : {"R* * * *h>", "(R* * * *h>)", "(^R* * * *h>)"}) {
        ExprPtr e = Compile(expr);
        ASSERT_TRUE(e) << expr;
        BudgetScope small(600);
        MemRun r(e.get(), text);
        EXPECT_FALSE(r.st.flags & kMatchOverBudget) << expr;
        EXPECT_EQ(r.End(), expr[1] == '^' ? 0 : -1) << expr;
    }
}

// A run of "\\w" (what a blocklist's "***" becomes) ends where one "\\w" does, and does not run
// out of steps trying every split of one word.
TEST(MatchRun, ARunOfWordsMatchesAsOne) {
    std::string run = "R";
    for (int i = 0; i < 40; ++i)
        run += "\\w";
    const std::string texts[] = {"R" + kXs, "R" + kXs + "h>", "R" + kXs + " h>", "Rab>"};
    for (const char* rest : {"h>", " h>", ">", "", "+x"}) {
        ExprPtr one = Compile(std::string("R\\w") + rest), many = Compile(run + rest);
        ASSERT_TRUE(one && many) << rest;
        for (const std::string& text : texts) {
            MemRun a(one.get(), text), b(many.get(), text);
            EXPECT_EQ(b.End(), a.End()) << rest << " on " << text.substr(0, 8);
            EXPECT_FALSE(b.st.flags & kMatchOverBudget) << rest << " on " << text.substr(0, 8);
        }
    }
}

} // namespace
} // namespace sievo

namespace sievo {
namespace {

// A connection whose request is "GET http://www.example.com/a/b.cgi?x HTTP/1.1".
class UrlConn : public ::testing::Test {
protected:
    void SetUp() override {
        std::strcpy(rq.line, "http://www.example.com/a/b.cgi?x");
        rq.url = rq.line;
        rq.host = rq.line + 7;
        rq.url_end = rq.line + std::strlen(rq.line);
        conn.request = &rq;
    }
    bool Url(const char* expr) {
        ExprPtr e = Compile(expr);
        EXPECT_TRUE(e) << expr;
        return MatchUrl(conn, e.get()) == 1;
    }

    RequestInfo rq;
    Conn conn;
};

TEST_F(UrlConn, MatchesTheUrlFromTheHostOn) {
    EXPECT_TRUE(Url("www.example.com/a/*"));
    EXPECT_TRUE(Url("*.cgi?x"));
    EXPECT_FALSE(Url("/a"));       // anchored at the host
    EXPECT_FALSE(Url("*.cgi?xy")); // the text ends at the URL end
    EXPECT_EQ(MatchUrl(conn, nullptr), 1);
}

TEST_F(UrlConn, MatchingGoesOnAfterACommand) {
    // Commands act on the request here: both matchers continue with the code after them.
    EXPECT_TRUE(Url("$URL(http:)www."));
    EXPECT_TRUE(Url("(www)$URL(http:)\\.ex"));
    EXPECT_FALSE(Url("$URL(ftp:)www"));
    EXPECT_FALSE(Url("(www)$URL(http:)x"));
}

} // namespace
} // namespace sievo

namespace sievo {
namespace {

// A list whose only entry looks the same list up again.
ExprPtr gSelfEntry;
int FindSelf(const char*, int) {
    return 5;
}
const char* MatchSelf(int index, MatchState& st) {
    return index == 5 ? MatchRun(st, gSelfEntry.get()) : nullptr;
}

TEST(MatchLists, AListThatCallsItselfStopsAtTheDepthLimit) {
    test::RecordingUi ui;
    test::UiScope scope(&ui);
    BlockListHooks saved = gBlockListHooks;
    gBlockListHooks.find = FindSelf;
    gBlockListHooks.match = MatchSelf;
    gSelfEntry = Compile("a$LST(self)");
    ExprPtr e = Compile("x$LST(self)");
    ASSERT_TRUE(gSelfEntry && e);
    ASSERT_EQ(e->code[1], kOpCommand);

    std::string text = "x" + std::string(300, 'a');
    Conn conn;
    MatchState st{};
    st.output = st.input = &conn;
    st.position = text.c_str();
    st.end = text.c_str() + text.size();
    st.read_pos = const_cast<char*>(st.end) + 1;
    MatchReset(st);
    EXPECT_EQ(MatchRun(st, e.get()), nullptr);
    EXPECT_EQ(st.list_depth, 0);
    EXPECT_TRUE(st.flags & kMatchWriteFailed);
    EXPECT_TRUE(st.flags & kMatchStop);
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_EQ(ui.Boxes()[0].text, "Recursive blocklist call too deep!");

    gBlockListHooks = saved;
    gSelfEntry.reset();
}

} // namespace
} // namespace sievo
