// Replacement texts: literals, captures, numbered captures, URL escapes, the kill escape,
// conditional commands, and the three kinds of output.

#include "command_env.h"
#include "support/script_conn.h"

#include "core/app_state.h"
#include "match/expand_replace.h"
#include "platform/program_folder.h"
#include "transport/stage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace sievo {
namespace {

using test::CommandEnv;

struct ItemCase {
    const char* replacement;
    const char* expected;
};

TEST(ExpandReplace, CapturesAndUrlParts) {
    const ItemCase cases[] = {
        {"\\1-\\2", "abc-"}, // slot 2 is empty
        {"[\\0]", "[]"},
        {"<\\h>", "<www.example.invalid>"},
        {"\\p", "/dir/sub/page.html"},
        {"\\q", "?q=1"},
        {"(\\a)", "()"}, // the request has no fragment
        {"\\u", "http://www.example.invalid/dir/sub/page.html?q=1"},
        {"a\\nb\\tc", "a\nb\tc"},
        {"\\$\\\\x", "$\\x"},
        {"$NOSUCH(1)", "$NOSUCH(1)"},
        {"\\#,\\@", "one,twothree"},
        {"\\@|\\#", "onetwothree|"},
        {"\\#\\#\\#\\#", "onetwothree"},
    };
    for (const auto& c : cases) {
        CommandEnv env;
        env.Slot(1, "abc");
        env.Slot(10, "one");
        env.Slot(11, "two");
        env.Slot(12, "three");
        env.st.numbered = 3;
        EXPECT_EQ(env.Expand(c.replacement), c.expected) << c.replacement;
    }
}

TEST(ExpandReplace, ProgramFolderAndPrefix) {
    CommandEnv env;
    std::string dir = env.Expand("\\d");
    EXPECT_EQ(dir.rfind("file://", 0), 0u) << dir;
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(env.Expand("[\\x]"), "[]");
    gApp.UCPrefix = "cmd.";
    EXPECT_EQ(env.Expand("[\\x]"), "[cmd.]");
    gApp.UCPrefix.clear();
}

TEST(ExpandReplace, KillEscapeSetsTheFlagAndWritesNothing) {
    CommandEnv env;
    EXPECT_EQ(env.Expand("a\\kb"), "ab");
    EXPECT_TRUE(env.st.flags & kMatchKill);
}

TEST(ExpandReplace, SlotSetBySetIsExpandedWhenUsed) {
    CommandEnv env;
    EXPECT_EQ(env.Expand("$SET(\\1=\\h)"), "");
    EXPECT_TRUE(env.st.flags & kMatchCaptured);
    EXPECT_EQ(env.Expand("\\1"), "www.example.invalid");
    // The slot holds the text, not its value: it follows the request being handled.
    ASSERT_EQ(RewriteRequest(*env.s, "http://other.invalid/x", false), 1);
    EXPECT_EQ(env.Expand("\\1"), "other.invalid");
    // A slot whose text names the slot itself sees it empty.
    env.Expand("$SET(\\2=<\\2>)");
    EXPECT_EQ(env.Expand("\\2"), "<>");
    // $SET(#=...) fills the numbered slots in order.
    env.Expand("$SET(#=first)$SET(#=second)");
    EXPECT_EQ(env.st.numbered, 2);
    EXPECT_EQ(env.Expand("\\@"), "firstsecond");
    // An empty text empties the slot.
    env.Expand("$SET(\\1=)");
    EXPECT_EQ(env.Expand("[\\1]"), "[]");
}

struct ConditionCase {
    const char* x; // value of variable x, nullptr for none
    const char* replacement;
    const char* expected;
};

TEST(ExpandReplace, FalseConditionStopsTheRestOfTheText) {
    const ConditionCase cases[] = {
        {"1", "a$TST(x=1)b", "ab"},
        {"2", "a$TST(x=1)b", "a"},
        {nullptr, "a$TST(x=1)b", "a"},
        {"abcd", "a$TST(x=abc)b", "a"}, // the whole value must match
        {"abcd", "a$TST(x=abc*)b", "ab"},
        {"1", "a$TST(x)b", "a"}, // a test without a pattern always stops here
        {"1", "$URL(http:)u$URL(https:)s", "u"},
        {"1", "$RESP(200 *)ok", "ok"},
        {"1", "$RESP(404*)ok", ""},
        {"1", "$IHDR(Host:*.invalid)h", "h"},
        {"1", "$OHDR(Accept:*)a", ""}, // no such header
        {"7", "$TST(($GET(x)-\\h)=7-www.*)ok", "ok"},
        {"7", "$TST(\\1=ab*)ok", "ok"},
        {"7", "$TST(\\2=*)ok", ""}, // an empty slot has no value
    };
    for (const auto& c : cases) {
        CommandEnv env;
        if (c.x) env.Var("x", c.x);
        env.Slot(1, "abc");
        EXPECT_TRUE(HeaderAppend(env.conn().headers, "Host", "www.example.invalid"));
        EXPECT_EQ(env.Expand(c.replacement), c.expected) << c.replacement << " with x=" << (c.x ? c.x : "-");
    }
}

TEST(ExpandReplace, FixedAreaKeepsWhatFits) {
    CommandEnv env;
    EXPECT_EQ(env.Expand("abcdef", 4), "abc");
    // Size 0 keeps nothing, but the commands of the text still run.
    EXPECT_EQ(env.Expand("text$SET(v=1)more", 0), "");
    EXPECT_EQ(env.VarValue("v"), "1");

    ReplacePtr r(CompileReplace("xyz"));
    char area[8] = "ABCDEFG";
    EXPECT_EQ(ExpandReplace(env.st, r.get(), area, 2, 6), 3);
    EXPECT_STREQ(area, "ABxyz");
}

TEST(ExpandReplace, GrowableAreaGrows) {
    CommandEnv env;
    std::string big(5000, 'q');
    ReplacePtr r(CompileReplace(("<" + big + ">").c_str()));
    BufferDesc area{static_cast<char*>(std::malloc(16)), 16};
    std::memcpy(area.base, "head", 4);
    int n = ExpandReplace(env.st, r.get(), area, 4);
    EXPECT_EQ(n, 5002);
    ASSERT_GE(area.size, 4 + 5002 + 1);
    EXPECT_EQ(std::string(area.base, 4 + 5002), "head<" + big + ">");
    EXPECT_EQ(area.base[4 + 5002], 0);
    std::free(area.base);
}

TEST(ExpandReplace, ConnectionOutputAndFailedWrites) {
    CommandEnv env;
    test::ScriptConn out;
    env.st.output = &out;
    ReplacePtr r(CompileReplace("to the browser"));
    EXPECT_EQ(ExpandReplace(env.st, r.get()), 14);
    (void)ChainFlush(out); // checked
    EXPECT_EQ(out.written, "to the browser");

    out.write_fails = true;
    ReplacePtr big(CompileReplace(std::string(3000, 'w').c_str()));
    EXPECT_EQ(ExpandReplace(env.st, big.get()), -1);
    EXPECT_TRUE(env.st.flags & kMatchWriteFailed);
}

TEST(ExpandReplace, AbsentCodeWritesNothing) {
    CommandEnv env;
    char area[4] = "abc";
    EXPECT_EQ(ExpandReplace(env.st, nullptr, area, 0, 4), 0);
    EXPECT_STREQ(area, "");
}

} // namespace
} // namespace sievo
