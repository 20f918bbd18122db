// The expression compiler: levels and matcher choice, code layout, masks, errors and limits.

#include "match_fixture.h"
#include "support/recording_ui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sievo {
namespace {

using test::CodeOf;
using test::Compile;
using Bytes = std::vector<uint8_t>;

// The level is the highest that a part of the expression needs, and it alone decides which matcher
// runs.
struct LevelCase {
    const char* expr;
    int level;
};

class ExprLevel : public ::testing::TestWithParam<LevelCase> {};

// Levels 1 and 2 run in SimpleMatch and higher ones in FullMatch. The stored size is the header,
// the code and one end byte, which CodeOf leaves out.
TEST_P(ExprLevel, ChoosesTheMatcherByLevel) {
    ExprPtr e = Compile(GetParam().expr);
    ASSERT_TRUE(e) << GetParam().expr;
    EXPECT_EQ(e->level, GetParam().level) << GetParam().expr;
    EXPECT_EQ(MatchFn{e->matcher}, e->level > 2 ? &FullMatch : &SimpleMatch) << GetParam().expr;
    EXPECT_EQ(uint32_t{e->size}, kExprHeaderSize + CodeOf(e.get()).size() + 1);
}

// Plain bytes and URL escapes need level 1, wildcards, classes and commands level 2, and groups,
// repeats and alternations level 3. A control byte such as "\x01" is written as a class, hence 2.
// A group in the open text of $NEST raises the level because that text is written in line; $INEST
// keeps it inside the command and stays at 2.
INSTANTIATE_TEST_SUITE_P(Levels, ExprLevel,
                         ::testing::Values(LevelCase{"abc", 1}, LevelCase{"\\n\\r\\t\\x", 1},
                                           LevelCase{"\\h\\u", 1}, LevelCase{"a$", 1}, LevelCase{"a*c", 2},
                                           LevelCase{"?", 2}, LevelCase{"\\s", 2}, LevelCase{"\\w", 2},
                                           LevelCase{" ", 2}, LevelCase{"[ab]", 2}, LevelCase{"a\x01", 2},
                                           LevelCase{"(a)", 3}, LevelCase{"a+", 3}, LevelCase{"a|b", 3},
                                           LevelCase{"a&b", 3}, LevelCase{"a&&b", 3}, LevelCase{"=", 3},
                                           LevelCase{"\"", 3}, LevelCase{"'", 3}, LevelCase{"\\1", 3},
                                           LevelCase{"[#1]", 3}, LevelCase{"^abc", 3},
                                           LevelCase{"$STOP()", 2}, LevelCase{"$NEST(<b,</b>)", 2},
                                           LevelCase{"$NEST((a),b)", 3}, LevelCase{"$INEST((a),b)", 2}));

// The expected bytes leave out the header and the final zero, so a case shows just the nodes.
struct CodeCase {
    const char* expr;
    Bytes code;
};

// A class node passing exactly the bytes of the ranges [lo, hi] given (or all others).
Bytes Class(std::initializer_list<std::pair<int, int>> ranges, bool others = false) {
    // A class is its opcode, the two-byte map length 32, one bit for each of the 256 byte values,
    // and a closing zero.
    Bytes c = {5, 32, 0};
    for (int i = 0; i < 32; ++i) {
        uint8_t bits = 0;
        for (int k = 0; k < 8; ++k) {
            // Bit k of map byte i stands for value i * 8 + k, so "a" (97) is bit 1 of byte 12.
            int b = i * 8 + k;
            bool in = false;
            for (auto [lo, hi] : ranges)
                in = in || (b >= lo && b <= hi);
            // With others set the test is inverted, which builds the map of a negated class from
            // the ranges it excludes.
            if (in != others) bits |= static_cast<uint8_t>(1 << k);
        }
        c.push_back(bits);
    }
    c.push_back(0);
    return c;
}
// Joins literal bytes and class maps, since a 32-byte map is too long to spell out inside a case.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Layout tests are kept apart from those for masks and levels, as the matcher reads these bytes
// directly and depends on each length.
class ExprCode : public ::testing::TestWithParam<CodeCase> {};

// A node with two sides stores the length of its left side, that side, a zero and then the right
// side. In "a|b&c" the 6 covers the whole alternation 2, 1, 0, 'a', 0, 'b', which shows that "|"
// binds tighter than "&".
TEST_P(ExprCode, WritesTheNodes) {
    ExprPtr e = Compile(GetParam().expr);
    ASSERT_TRUE(e) << GetParam().expr;
    EXPECT_EQ(CodeOf(e.get()), GetParam().code) << GetParam().expr;
}

// A repeat's length counts the flags byte and the atom but not the bounds: "x+{3}" still has 2,
// and "(a)+" has 1 + 9 = 10. In the flags, 1 stands for "++" and 2 for bounds that follow. A bound
// over 65535 is held at 0xffff, the same value as "*". A "+" with nothing to repeat, or after "*"
// or "\1", is dropped. Number ranges are two signed 32-bit values, low byte first, so -5 starts
// with 0xfb.
INSTANTIATE_TEST_SUITE_P(
    Layout, ExprCode,
    ::testing::Values(
        CodeCase{"AbC", {'a', 'b', 'c'}},
        CodeCase{"a|b&c", {3, 6, 0, 2, 1, 0, 'a', 0, 'b', 0, 'c'}}, // (a or b) and c
        CodeCase{"a&b|c", {3, 1, 0, 'a', 0, 2, 1, 0, 'b', 0, 'c'}}, // a and (b or c)
        CodeCase{"a&b&c", {3, 1, 0, 'a', 0, 3, 1, 0, 'b', 0, 'c'}}, CodeCase{"a&&b", {12, 1, 0, 'a', 0, 'b'}},
        CodeCase{"a|b|c", {2, 1, 0, 'a', 0, 2, 1, 0, 'b', 0, 'c'}},
        CodeCase{"(abc)\\1", {18, 7, 0, 2, 0, 0, 0, 'a', 'b', 'c', 0, 11, 1}},
        CodeCase{"(a)\\#", {18, 5, 0, 2, 0, 0, 0, 'a', 0, 11, 10}},
        CodeCase{"\\1abc", {11, 1, 'a', 'b', 'c'}},
        CodeCase{"(^a)", {18, 6, 0, 0xff, 0xff, 0xff, 0xff, 7, 'a', 0}}, CodeCase{"^abc", {7, 'a', 'b', 'c'}},
        CodeCase{"a^b", {'a', '^', 'b'}}, CodeCase{"[A-Z]", Class({{'a', 'z'}, {'A', 'Z'}})},
        CodeCase{"[a-z]", Class({{'a', 'z'}, {'A', 'Z'}})}, CodeCase{"[\\A]", Class({})},
        CodeCase{"[^%00-%03x]", Class({{0, 3}, {'x', 'x'}, {'X', 'X'}}, true)},
        CodeCase{"[\\n\\]%4A]", Class({{'\n', '\n'}, {']', ']'}, {'j', 'j'}, {'J', 'J'}})},
        CodeCase{"x+", {1, 2, 0, 0, 'x', 0}}, CodeCase{"x++", {1, 2, 0, 1, 'x', 0}},
        CodeCase{"x+{3}", {1, 2, 0, 2, 3, 0, 3, 0, 'x', 0}},
        CodeCase{"x+{ 2 , * }", {1, 2, 0, 2, 2, 0, 0xff, 0xff, 'x', 0}},
        CodeCase{"x+{70000}", {1, 2, 0, 2, 0xff, 0xff, 0xff, 0xff, 'x', 0}},
        CodeCase{"x++{*,4}", {1, 2, 0, 3, 0, 0, 4, 0, 'x', 0}},
        CodeCase{"(a)+", {1, 10, 0, 0, 18, 5, 0, 2, 0, 0, 0, 'a', 0, 0}}, CodeCase{"*+", {4}},
        CodeCase{"\\1+", {11, 1}}, CodeCase{"+a", {'a'}}, CodeCase{"a|+b", {2, 1, 0, 'a', 0, 'b'}},
        CodeCase{"[#-5:10]", {8, 0xfb, 0xff, 0xff, 0xff, 10, 0, 0, 0}},
        CodeCase{"[#5]", {8, 5, 0, 0, 0, 5, 0, 0, 0}},
        CodeCase{"[#*-*]", {8, 0, 0, 0, 0x80, 0xff, 0xff, 0xff, 0x7f}},
        CodeCase{"$NOSUCH(x)", {'$', 'n', 'o', 's', 'u', 'c', 'h', 18, 5, 0, 0, 0, 0, 0x01, 'x', 0}},
        CodeCase{"a \t b", {'a', 32, 'b'}}, CodeCase{"\\s\\w=\"'?*", {14, 15, 16, 17, 19, 6, 4}},
        CodeCase{"\\h\\p\\a\\q\\u", {20, 1, 20, 2, 20, 3, 20, 4, 20, 5}},
        CodeCase{"\\t\\n\\r\\H\\$", {9, 10, 13, 'H', '$'}},
        CodeCase{"a\\ b\x02", Cat({{'a'}, Class({{' ', ' '}}), {'b'}, Class({{2, 2}})})},
        CodeCase{"a\r\nb\\", {'a', 'b'}}));

// One literal byte gives a 1 bit in the masks; the value is one of them.
constexpr uint32_t Bit(char c) {
    // Keeping the low five bits makes upper and lower case share a bit: "a" (97) and "A" (65) both
    // give bit 1. Unrelated bytes share bits too, so a mask can rule a position out but never
    // prove a match.
    return 1u << (static_cast<uint8_t>(c) & 31);
}
// Bits 0, 9, 10 and 13, which Bit gives for space, tab, line feed and carriage return.
constexpr uint32_t kWs = 0x2601;

struct MaskCase {
    const char* expr;
    // The bits that the first and second byte of a match may have. kMaskAll means nothing is known
    // about that byte, so it rules nothing out.
    uint32_t first, second;
};

class ExprMask : public ::testing::TestWithParam<MaskCase> {};

// A mask that is too wide only costs time, but one that lacks a bit would skip a real match.
// Doubtful cases must therefore give kMaskAll.
TEST_P(ExprMask, MasksLetHopelessPositionsBeSkipped) {
    ExprPtr e = Compile(GetParam().expr);
    ASSERT_TRUE(e) << GetParam().expr;
    EXPECT_EQ(uint32_t{e->first_mask}, GetParam().first) << GetParam().expr;
    EXPECT_EQ(uint32_t{e->second_mask}, GetParam().second) << GetParam().expr;
}

// A space in an expression may match nothing, so the first mask of " x" also holds "x". A group
// passes on just its first mask, which is why "(ab)c" knows nothing of the second byte while
// "a(b|c)" does. An empty branch, a star, a negation or a byte above 127 opens the mask fully.
INSTANTIATE_TEST_SUITE_P(
    Masks, ExprMask,
    ::testing::Values(MaskCase{"abc", Bit('a'), Bit('b')}, MaskCase{"ABC", Bit('a'), Bit('b')},
                      MaskCase{"ab|cd", Bit('a') | Bit('c'), Bit('b') | Bit('d')},
                      MaskCase{"a|b", Bit('a') | Bit('b'), kMaskAll}, MaskCase{"ab|*", kMaskAll, kMaskAll},
                      MaskCase{" x", kWs | Bit('x'), kMaskAll}, MaskCase{"a b", Bit('a'), kWs | Bit('b')},
                      MaskCase{"\\sx", kWs, kMaskAll}, MaskCase{"(ab)c", Bit('a'), kMaskAll},
                      MaskCase{"a(b|c)", Bit('a'), Bit('b') | Bit('c')},
                      MaskCase{"(a|)b", kMaskAll, kMaskAll}, MaskCase{"a&b", Bit('a'), kMaskAll},
                      MaskCase{"ab&&?", Bit('a'), Bit('b')}, MaskCase{"^(^ab)", Bit('a'), Bit('b')},
                      MaskCase{"^(^ab)c", kMaskAll, kMaskAll}, // matches at "x": "(^ab)c" fails there
                      MaskCase{"(^(^ab)c)", kMaskAll, kMaskAll}, MaskCase{"^ab", kMaskAll, kMaskAll},
                      MaskCase{"\xe9t", kMaskAll, kMaskAll}, MaskCase{"*", kMaskAll, kMaskAll},
                      MaskCase{"<a href", Bit('<'), Bit('a')}, MaskCase{"\\tx", Bit('\t'), Bit('x')},
                      MaskCase{"$STOP()x", kMaskAll, kMaskAll}));

TEST(ExprMasks, GroupsCarryTheMaskOfTheirBody) {
    ExprPtr e = Compile("x(ab|c)");
    ASSERT_TRUE(e);
    // The "x" is at 0, the group opcode at 1 and its length at 2 and 3, so the mask is at 4.
    EXPECT_EQ(GetU32(e->code + 4), Bit('a') | Bit('c'));
}

class ExprErrors : public ::testing::Test {
protected:
    test::RecordingUi ui;
    // Declared after ui and so destroyed before it, which means the scope never holds a pointer to
    // a dead object.
    test::UiScope scope{&ui};
};

// Unclosed groups, classes and bounds, stray ")" and empty classes fail quietly. A message box is
// kept for the size limits tested below.
TEST_F(ExprErrors, SyntaxErrorsGiveNoneWithoutAMessage) {
    const char* bad[] = {"(a",  "a)",    "[]",      "[abc", "$LST(x", "[#]",  "[#x]", "[#5",
                         "x+{", "x+{a}", "x+{1,b}", "x+{1", "a|b)",   "((a)", "[a\\", "(a|b"};
    for (const char* b : bad)
        EXPECT_FALSE(Compile(b)) << b;
    EXPECT_EQ(CompileExpr(""), nullptr);
    EXPECT_EQ(CompileExpr(nullptr), nullptr);
    EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(ExprErrors, MoreThan199OpenNodesOverflowTheParseStack) {
    // For n = 2 this gives "((a))"; each "(" stays open until the "a" has been read.
    auto nested = [](int n) { return std::string(n, '(') + "a" + std::string(n, ')'); };
    EXPECT_TRUE(Compile(nested(199)));
    EXPECT_TRUE(ui.Boxes().empty());
    EXPECT_FALSE(Compile(nested(200)));
    // Stops the test if no box was recorded, since the lines below index the first one.
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_EQ(ui.Boxes()[0].text, "Parse stack overflow");
    EXPECT_EQ(ui.Boxes()[0].title, kAppErrorTitle);
    EXPECT_EQ(ui.Boxes()[0].icon, MsgIcon::Warning);
}

// The last expression passes the limit only through its repeat. The group alone takes 7 + 65520 +
// 1 = 65528 bytes; the repeat puts 8 bytes before it and a zero after it, which makes 65537.
TEST_F(ExprErrors, CodeReaching65536BytesExceedsTheBuffer) {
    EXPECT_TRUE(Compile(std::string(65000, 'a')));
    EXPECT_FALSE(Compile(std::string(70000, 'a')));
    // Moving a repeated atom forward near the limit must not write past the area either.
    EXPECT_FALSE(Compile("(" + std::string(65520, 'a') + ")+{1,2}"));
    // One box for each of the two refused expressions, and none for the 65000 letters that fit.
    ASSERT_EQ(ui.Boxes().size(), 2u);
    EXPECT_EQ(ui.Boxes()[0].text, "Exceeded parsed line buffer");
}

TEST_F(ExprErrors, GroupsWithOpenAlternationsCountTwice) {
    // Each level keeps its group and the alternation inside it open: 2 nodes a level.
    auto nested = [](int n) {
        // For n = 2 this gives "((b|a)|a)": "b" lies in the innermost group and each level adds an
        // "a" branch.
        std::string e(n, '(');
        e += "b";
        for (int i = 0; i < n; ++i)
            e += "|a)";
        return e;
    };
    // 99 levels hold 198 nodes open, within the limit of 199; 100 levels would need 200.
    ExprPtr x = Compile(nested(99));
    ASSERT_TRUE(x);
    EXPECT_EQ(test::MemRun(x.get(), "aab").End(), 1);
    // Only the innermost group has a "b", so this match has to go down through all 99 levels.
    EXPECT_EQ(test::MemRun(x.get(), "b").End(), 1);
    EXPECT_TRUE(ui.Boxes().empty());
    EXPECT_FALSE(Compile(nested(100)));
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_EQ(ui.Boxes()[0].text, "Parse stack overflow");
}

} // namespace
} // namespace sievo
