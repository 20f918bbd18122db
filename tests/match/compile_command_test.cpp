// The command and replacement-text compilers: which texts are commands in which context, the
// operand layouts, and that CommandEnd finds the code after every form.

#include "match_fixture.h"

#include "match/list_hooks.h"
#include "match/replace_code.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace sievo {
namespace {

using test::CodeOf;
using test::Compile;
using Bytes = std::vector<uint8_t>;

// Lists named in tests: "x" is list 3, "ads" list 7, "yes" 1, "no" 2; other names cannot be had.
int FakeFindBlockList(const char* text, int add) {
    std::string name(text);
    // Strips spaces only, not other whitespace. A blank name becomes empty without an exception:
    // the first erase takes everything, then npos + 1 wraps to 0, which is a valid position in an
    // empty string.
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    // With add at 0 no list is found, so the tests that expect a list number also require the
    // compiler to pass a nonzero add.
    if (!add) return -1;
    if (!strcasecmp(name.c_str(), "x")) return 3;
    if (!strcasecmp(name.c_str(), "ads")) return 7;
    if (!strcasecmp(name.c_str(), "yes")) return 1;
    if (!strcasecmp(name.c_str(), "no")) return 2;
    return -1;
}

// Replaces the block list lookup for the length of a test, so that list names compile to fixed
// numbers which the expected bytes can spell out.
class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        // Saves the whole hook table, not just find, because one test below empties all of it;
        // TearDown puts everything back so that no later test sees the fake.
        saved_ = gBlockListHooks;
        gBlockListHooks.find = FakeFindBlockList;
    }
    void TearDown() override { gBlockListHooks = saved_; }

    BlockListHooks saved_{};
};

// The code of an expression that is one command; checks that CommandEnd lands on its end.
Bytes CommandCode(const std::string& text) {
    // An expression that fails to compile and one that compiles without a command both give an
    // empty result, which IsCommand reads as "no command".
    ExprPtr e = Compile(text);
    if (!e) return {};
    Bytes code = CodeOf(e.get());
    size_t at = 0;
    // This looks at raw bytes, not at nodes, so it fits only text whose bytes before the command
    // cannot equal kOpCommand. Plain open text such as "<div" meets that.
    while (at < code.size() && code[at] != kOpCommand)
        ++at; // $NEST writes the open text first
    if (at == code.size()) return {};
    // CommandEnd must land on the zero that ends the expression, just past what CodeOf returns. A
    // text with anything after its command therefore fails here, even when the command itself is
    // right.
    EXPECT_EQ(CommandEnd(e->code + at), e->code + code.size()) << text;
    return Bytes(code.begin() + static_cast<long>(at), code.end());
}

// Goes through CommandCode, so each accepted text is also checked for where CommandEnd stops.
bool IsCommand(const std::string& text) {
    return !CommandCode(text).empty();
}

// The accepted texts cover each form of an operand, such as a variable, a numbered capture or "#"
// as the target of $SET. The refused ones change one detail of a valid form: a missing operand, a
// zero count, a name with a space.
TEST_F(Commands, WhichTextsAreCommandsInAMatchingExpression) {
    const char* yes[] = {"$SET(a=1)",
                         "$SET(\\1=x)",
                         "$SET(1=x)",
                         "$SET(#=x)",
                         "$SET(\\#=x)",
                         "$SET(_a9=x)",
                         "$SET(a=)",
                         "$TYPE( HTM )",
                         "$TYPE(oth)",
                         "$CON(2,3)",
                         "$CON( 1 - 2 - 3 )",
                         "$ASK(yes,no,Block?,\\h)",
                         "$ASK(yes,no,q,e,\\u)",
                         "$AVQ(x)",
                         "$AV(*foo*)",
                         "$LST(x)",
                         "$LST( ads )",
                         "$KEYCHK(^C^S)",
                         "$TST(v=a*)",
                         "$TST(v)",
                         "$TST(\\1=x)",
                         "$TST((\\h)=*.com)",
                         "$TST($GET(v)=1)",
                         "$IHDR(Referer: *x)",
                         "$OHDR(Cookie:*)",
                         "$URL(http:)",
                         "$RESP(404*)",
                         "$JUMP( http://x/)",
                         "$RDIR(http://y/)",
                         "$FILTER(true)",
                         "$USEPROXY(0)",
                         "$SETPROXY(proxy.lan:3128)",
                         "$NEST(<div,</div>)",
                         "$INEST(<div,x,</div>)",
                         "$STOP()",
                         "$STOP(anything)",
                         "$LOG(!Wtext)",
                         "$ALERT(hi)",
                         "$CONFIRM(ok?)",
                         "$ADDLST(x,\\h)",
                         "$ADDLSTBOX(x,Title)",
                         "$ADDLSTBOX(x,\\u,Title)",
                         "$LOCK()",
                         "$UNLOCK()",
                         "$EXEC(notepad)",
                         "$KEYCHK(^A^F12 x)"};
    for (const char* t : yes)
        EXPECT_TRUE(IsCommand(t)) << t;
    // $GET, $DTM and $ESC are refused because they belong to replacement texts, where tests below
    // compile them. Names are case-sensitive and the "(" must follow at once, hence "$set(a=1)"
    // and "$SET (a=1)". The long $SET name has 21 letters. An empty value is fine for $SET, but an
    // empty pattern is not for $TST.
    const char* no[] = {"$SET(a b=1)",
                        "$SET(abcdefghijklmnopqrstu=1)",
                        "$SET(=1)",
                        "$SET(a)",
                        "$GET(x)",
                        "$DTM(Y)",
                        "$ESC(x)",
                        "$UESC(x)",
                        "$WESC(x)",
                        "$FILE(x)",
                        "$TYPE(html)",
                        "$TYPE(exe)",
                        "$KEYCHK(^Z)",
                        "$KEYCHK(^F)",
                        "$KEYCHK(^999)",
                        "$CON(0,3)",
                        "$CON(1,0)",
                        "$CON(1)",
                        "$CON(1,2,3,4)",
                        "$ASK(yes,no,Block?)",
                        "$ASK(nolist,no,q,e)",
                        "$LST(unknown)",
                        "$LOG()",
                        "$ALERT(  )",
                        "$AV()",
                        "$URL()",
                        "$NEST(<div)",
                        "$NEST(,</div>)",
                        "$IHDR(:x)",
                        "$IHDR(Referer x)",
                        "$TST(v=)",
                        "$set(a=1)",
                        "$SET (a=1)",
                        "$SETPROXY()",
                        "$ADDLST(x)",
                        "$ADDLST(x,)"};
    for (const char* t : no)
        EXPECT_FALSE(IsCommand(t)) << t;
}

// A refused command is compiled again as ordinary text: letters are folded to lower case and "()"
// becomes a group. The group's length of 4 counts just its mask, which is all ones because an
// empty group can match in front of any byte.
TEST_F(Commands, AFailedCommandIsALiteralDollar) {
    ExprPtr e = Compile("$LOG()");
    ASSERT_TRUE(e); // "$", "log", then an empty group
    EXPECT_EQ(CodeOf(e.get()), (Bytes{'$', 'l', 'o', 'g', 18, 4, 0, 0xff, 0xff, 0xff, 0xff, 0}));
    EXPECT_FALSE(Compile("$LST(x")); // not a command; its "(" opens a group never closed
    EXPECT_FALSE(Compile("$LST(unknown"));
}

// One command and its bytes from kOpCommand on. Two-byte numbers have the low byte first, so 300
// in "$CON(1,2,300)" is stored as 44, 1 (44 + 256).
struct LayoutCase {
    const char* text;
    Bytes code;
};

// Takes the fixture as well as the parameter, since several cases need the list numbers that the
// fake lookup gives.
class CommandLayout : public Commands, public ::testing::WithParamInterface<LayoutCase> {};

// Compares whole records, so a change to an operand's order, width or end mark shows up here.
// Length fields count themselves: in "$TST(v)" the 5 is two bytes of length, one for the name
// length 2, then "v" and its zero.
TEST_P(CommandLayout, WritesTheOperands) {
    EXPECT_EQ(CommandCode(GetParam().text), GetParam().code) << GetParam().text;
}

// In $ASK the first number is the record's length and the second the offset of the optional fifth
// operand, both measured from the length field. Two lengths, two list numbers and two 7-byte texts
// make 6 + 7 + 7 = 20. Without a fifth operand the offset is 0; with one, the offset is 20 and the
// length 27. $CON stores its first number less one, so 2 becomes 1, and a third number left out
// becomes 1. An empty $SET value is a zero size field with no items after it.
INSTANTIATE_TEST_SUITE_P(
    Operands, CommandLayout,
    ::testing::Values(
        LayoutCase{"$TYPE( HTM )", {20, 6, 2}}, LayoutCase{"$TYPE(js)", {20, 6, 5}},
        LayoutCase{"$SET(a=)", {20, 7, 'V', 2, 'a', 0, 0, 0}},
        LayoutCase{"$SET(\\4=x)", {20, 7, 'P', 4, 7, 0, 1, 0, 'x', 0, 0}},
        LayoutCase{"$SET(#=)", {20, 7, 'P', 10, 0, 0}},
        LayoutCase{"$SET(ab=\\1)", {20, 7, 'V', 3, 'a', 'b', 0, 8, 0, 2, 0, 11, 1, 0, 0}},
        LayoutCase{"$LST( ads )", {20, 8, 7}}, LayoutCase{"$CON(2,3)", {20, 9, 1, 0, 3, 0, 1, 0}},
        LayoutCase{"$CON(1,2,300)", {20, 9, 0, 0, 2, 0, 44, 1}}, LayoutCase{"$FILTER( yes)", {20, 13, '1'}},
        LayoutCase{"$FILTER(0)", {20, 13, '0'}}, LayoutCase{"$USEPROXY(12)", {20, 15, '1'}},
        LayoutCase{"$SETPROXY(p:70000)", {20, 16, 6, 0, 0x70, 0x11, 'p', 0}},
        LayoutCase{"$SETPROXY( host)", {20, 16, 9, 0, 0, 0, 'h', 'o', 's', 't', 0}},
        LayoutCase{"$STOP(x)", {20, 19}}, LayoutCase{"$LOCK()", {20, 23, 'L'}},
        LayoutCase{"$UNLOCK()", {20, 23, 'U'}}, LayoutCase{"$KEYCHK(^C^S)", {20, 31, 17, 16, 0}},
        LayoutCase{"$KEYCHK(a ^F1^r^65)", {20, 31, 'A', 112, 13, 65, 0}},
        LayoutCase{"$LOG( Vhi)", {20, 29, 9, 0, 3, 0, 'V', 'h', 'i', 0, 0}},
        LayoutCase{"$ADDLST(x,\\h)", {20, 21, 'N', 3, 7, 0, 1, 0, 2, 0, 0}},
        LayoutCase{"$ADDLSTBOX(x,T)", {20, 21, 'G', 3, 'N', 7, 0, 1, 0, 'T', 0, 0}},
        LayoutCase{"$ADDLSTBOX(x,e,T)", {20, 21, 'G', 3, 'T', 7, 0, 1, 0, 'e', 0, 0, 7, 0, 1, 0, 'T', 0, 0}},
        LayoutCase{"$ASK(yes,no,q,e)",
                   {20, 25, 20, 0, 0, 0, 1, 2, 7, 0, 1, 0, 'q', 0, 0, 7, 0, 1, 0, 'e', 0, 0}},
        LayoutCase{"$ASK(yes,no,q,e,s)", {20, 25, 27, 0, 20,  0, 1, 2, 7, 0, 1, 0,   'q', 0, 0,
                                          7,  0,  1,  0, 'e', 0, 0, 7, 0, 1, 0, 's', 0,   0}},
        LayoutCase{"$TST(v)", {20, 33, 'T', 5, 0, 2, 'v', 0}},
        LayoutCase{"$TST(\\3)", {20, 33, 'P', 3, 0, 3}}));

// The record of a test or pattern command, with its embedded expression taken apart.
TEST_F(Commands, PatternOperandsEmbedWholeExpressions) {
    Bytes c = CommandCode("$IHDR(Referer: *x)");
    ASSERT_GE(c.size(), 5u);
    EXPECT_EQ(c[1], kCmdTest);
    EXPECT_EQ(c[2], 'I');
    // Three bytes precede the length field: the opcode, the command and the form letter.
    EXPECT_EQ(GetU16(&c[3]), c.size() - 3); // from the length field to the end
    EXPECT_EQ(c[5], 8);                     // name record of "Referer"
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&c[6])), "Referer");
    // The name record starts at 6 and takes 8 bytes, "Referer" and its zero, so the pattern begins
    // at 14.
    const MatchExpr* x = ExprAt(&c[14]);
    // The size of an embedded expression includes its header and its end byte, which is what lets
    // ExprSkip step over it.
    EXPECT_EQ(uint32_t{x->size}, c.size() - 14);
    // The space after the colon is not part of the pattern; otherwise a whitespace node would come
    // before the star.
    EXPECT_EQ(x->code[0], kOpStar);
    EXPECT_EQ(x->code[1], 'x');
    EXPECT_EQ(MatchText("abx", x), 1); // the embedded block runs as it stands

    // Parentheses around the left side select form 'E', where the tested value is a replacement
    // text instead of a variable name.
    Bytes t = CommandCode("$TST((\\h)=*.com)");
    ASSERT_GE(t.size(), 6u);
    EXPECT_EQ(t[1], kCmdTest);
    EXPECT_EQ(t[2], 'E');
    // The replacement code follows the length field directly. Its 7 bytes are the size, the item
    // length, one escape byte and a two-byte end, so the pattern starts at rc + 7.
    const uint8_t* rc = &t[5];
    EXPECT_EQ(GetU16(rc), 7); // size, one escape item, end
    EXPECT_EQ(rc[4], kEscHost);
    EXPECT_EQ(ExprAt(rc + 7)->code[0], kOpStar);

    Bytes av = CommandCode("$AVQ(x)");
    EXPECT_EQ(av[1], kCmdAttr);
    EXPECT_EQ(av[2], 'Q'); // found as "AVQ", not as "AV" and "Q(x)"
}

TEST_F(Commands, NestWritesTheOpenTextInLine) {
    // With the open text as ordinary literals in front of the command, the expression gets a
    // narrow first mask, and positions that do not hold "<" can be skipped without running the
    // command.
    ExprPtr e = Compile("$NEST(<div,</div>)");
    ASSERT_TRUE(e);
    Bytes code = CodeOf(e.get());
    EXPECT_EQ(Bytes(code.begin(), code.begin() + 4), (Bytes{'<', 'd', 'i', 'v'}));
    EXPECT_EQ(uint32_t{e->first_mask}, MaskBit('<'));
    Bytes c(code.begin() + 4, code.end());
    EXPECT_EQ(c[1], kCmdNest);
    EXPECT_EQ(c[4], 0); // no middle, not $INEST
    const uint8_t* open = &c[5];
    // The embedded expressions lie back to back, so skipping one gives the address of the next.
    const uint8_t* close = ExprSkip(open);
    EXPECT_EQ(MatchText("<div", ExprAt(open)), 1);
    EXPECT_EQ(MatchText("</div>", ExprAt(close)), 1);
    // Nothing may follow the close text when there is no middle; the flags byte at c[4] tells a
    // reader whether a third expression is there.
    EXPECT_EQ(ExprSkip(close), c.data() + c.size());

    Bytes in = CommandCode("$INEST(<b,x,</b>)");
    EXPECT_EQ(in[0], kOpCommand); // nothing in line for $INEST
    EXPECT_EQ(in[4], kNestMiddle | kNestInner);
    const uint8_t* o = &in[5];
    const uint8_t* cl = ExprSkip(o);
    const uint8_t* mid = ExprSkip(cl);
    EXPECT_EQ(MatchText("</b>", ExprAt(cl)), 1); // compiled order: open, close, middle
    EXPECT_EQ(MatchText("x", ExprAt(mid)), 1);
}

// Written in line without a group, "<b|<i" would take the command into its second branch, and "<b"
// alone would match the whole. The group keeps the alternation to itself and raises the level to
// 3.
TEST_F(Commands, NestOpenTextThatWouldSplitTheExpressionIsGrouped) {
    ExprPtr e = Compile("$NEST(<b|<i,</b>)x");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code[0], kOpGroup);
    EXPECT_EQ(e->level, 3);
    // A "\1" directly after a group marks that group as a capture. "(a)" takes 9 bytes (opcode,
    // two of length, four of mask, "a", end zero), so index 9 holds the node that follows it.
    ExprPtr after_group = Compile("(a)$NEST(\\1x,y)");
    ASSERT_TRUE(after_group);
    // The group is followed by another group, not by a capture mark.
    EXPECT_EQ(after_group->code[9], kOpGroup);
}

// Just one semicolon is taken, so a literal one after a command has to be written twice.
TEST_F(Commands, AFollowingSemicolonIsPartOfTheCommand) {
    ExprPtr e = Compile("$LST(x);a");
    ASSERT_TRUE(e);
    EXPECT_EQ(CodeOf(e.get()), (Bytes{20, 8, 3, 'a'}));
    ExprPtr two = Compile("$LST(x);;");
    EXPECT_EQ(CodeOf(two.get()), (Bytes{20, 8, 3, ';'}));
}

TEST_F(Commands, WithoutBlocklistsAListCommandIsNoCommand) {
    // Clears find along with every other hook; TearDown restores them.
    gBlockListHooks = BlockListHooks{};
    EXPECT_FALSE(IsCommand("$LST(x)"));
    ExprPtr e = Compile("$LST(x)");
    // The text still compiles, as a literal "$lst" and the group "(x)", so missing block lists are
    // not a syntax error.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code[0], '$');
}

// Of the four ")" in the first text, one closes the inner group, one stands in a class and one is
// escaped, which leaves the last to end the argument. In the second text the class is never closed
// and takes in the ")", so the argument has no end.
TEST_F(Commands, ArgumentsNestParenthesesAndSkipClassesAndEscapes) {
    Bytes c = CommandCode("$AV((a|b)[)]\\))");
    ASSERT_FALSE(c.empty());
    const MatchExpr* x = ExprAt(&c[5]);
    EXPECT_EQ(MatchText("a))", x), 1);
    EXPECT_FALSE(IsCommand("$AV(a[)"));
}

// Replacement texts.

struct ReplaceCase {
    // A replacement code is a two-byte total size, then items that each start with a two-byte
    // length, then a zero length as end. "abc" gives 2 + 2 + 3 + 2 = 9.
    const char* text;
    Bytes code; // the whole ReplaceCode
};

class ReplaceLayout : public Commands, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceLayout, CompilesItems) {
    // CompileReplace returns a raw pointer that the caller owns; ReplacePtr frees it.
    ReplacePtr r(CompileReplace(GetParam().text));
    ASSERT_TRUE(r) << GetParam().text;
    const auto* b = reinterpret_cast<const uint8_t*>(r.get());
    EXPECT_EQ(Bytes(b, b + r->size), GetParam().code) << GetParam().text;
}

// An item whose first byte is an escape number is read as that escape, so a literal run cannot
// begin with such a byte: "\x07a" keeps just "a", while "a\x07" keeps both. Line breaks and a lone
// backslash at the end are dropped, and an unknown escape such as "\H" gives its letter. Commands
// of matching expressions, such as $TYPE, stay plain text here, as does $LOG without an operand.
INSTANTIATE_TEST_SUITE_P(
    Items, ReplaceLayout,
    ::testing::Values(
        ReplaceCase{"abc", {9, 0, 3, 0, 'a', 'b', 'c', 0, 0}},
        ReplaceCase{"\\1-\\2", {15, 0, 2, 0, 11, 1, 1, 0, '-', 2, 0, 11, 2, 0, 0}},
        ReplaceCase{"\\#,\\@", {13, 0, 1, 0, 8, 1, 0, ',', 1, 0, 12, 0, 0}},
        ReplaceCase{"\\d\\h\\p\\a\\q\\u\\k\\x",
                    {28, 0, 1, 0, 1, 1, 0, 2, 1, 0, 3, 1, 0, 4, 1, 0, 5, 1, 0, 6, 1, 0, 7, 1, 0, 21, 0, 0}},
        ReplaceCase{"a\\nb\\t\\\\\\$\\H", {13, 0, 7, 0, 'a', '\n', 'b', '\t', '\\', '$', 'H', 0, 0}},
        ReplaceCase{"a\r\nb\\", {8, 0, 2, 0, 'a', 'b', 0, 0}},
        ReplaceCase{"x$DTM(Y-M)y", {18, 0, 1, 0, 'x', 6, 0, 20, 24, 'Y', '-', 'M', 0, 1, 0, 'y', 0, 0}},
        ReplaceCase{"$GET( v )", {11, 0, 5, 0, 20, 32, 2, 'v', 0, 0, 0}},
        ReplaceCase{"a$TYPE(htm)b",
                    {18, 0, 12, 0, 'a', '$', 'T', 'Y', 'P', 'E', '(', 'h', 't', 'm', ')', 'b', 0, 0}},
        ReplaceCase{"$LOG()", {12, 0, 6, 0, '$', 'L', 'O', 'G', '(', ')', 0, 0}},
        ReplaceCase{"\x07"
                    "a",
                    {7, 0, 1, 0, 'a', 0, 0}}, // a byte that would read as "\k"
        ReplaceCase{"\\1\x0b"
                    "b",
                    {11, 0, 2, 0, 11, 1, 1, 0, 'b', 0, 0}},
        ReplaceCase{"a\x07", {8, 0, 2, 0, 'a', 7, 0, 0}}, // inside a literal run it is harmless
        ReplaceCase{"\r\n", {4, 0, 0, 0}}));

// The "<" item fills bytes 2 to 4, so the next length is at 5 and the command starts at 7.
// CommandEnd must agree with that length, because both are ways past the command.
TEST_F(Commands, ReplaceTextsCarryRContextCommands) {
    ReplacePtr r(CompileReplace("<$ESC( \\1)>"));
    ASSERT_TRUE(r);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(r.get());
    EXPECT_EQ(GetU16(b + 2), 1);
    EXPECT_EQ(b[4], '<');
    uint16_t n = GetU16(b + 5);
    EXPECT_EQ(b[7], kItemCommand);
    EXPECT_EQ(b[8], kCmdEsc);
    EXPECT_EQ(CommandEnd(b + 7), b + 7 + n);
    // Empty and null texts give no code at all, unlike "\r\n" above, which gives a 4-byte code
    // without items.
    EXPECT_EQ(CompileReplace(""), nullptr);
    EXPECT_EQ(CompileReplace(nullptr), nullptr);
}

// The size field has 16 bits. 65000 letters need 65006 bytes with size, item length and end, which
// fits; 70000 do not.
TEST_F(Commands, ReplaceTextsThatWouldPassTheSizeFieldAreRefused) {
    EXPECT_TRUE(ReplacePtr(CompileReplace(std::string(65000, 'a').c_str())));
    EXPECT_FALSE(ReplacePtr(CompileReplace(std::string(70000, 'a').c_str())));
}

// Past the nesting limit an inner "$AV(" is no longer taken as a command but still compiles as
// text, so the outermost level must remain a command and the whole must not fail.
TEST_F(Commands, NestingOfCommandsInsideArgumentsIsBounded) {
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "$AV(";
    deep += "x";
    for (int i = 0; i < 200; ++i)
        deep += ")";
    ExprPtr e = Compile(deep); // the innermost levels are literal text and groups
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code[0], kOpCommand);
}

} // namespace
} // namespace sievo
