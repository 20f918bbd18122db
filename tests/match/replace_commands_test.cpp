// The replacement-only commands: $GET, $ESC, $UESC, $WESC, $DTM and $FILE.

#include "command_env.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include "core/app_state.h"
#include "match/replace_text.h"
#include "platform/program_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace sievo {
namespace {

using test::CommandEnv;

// C++ halves the four backslashes and the replacement reads the remaining two as one, which $ESC
// writes as %5C. $UESC decodes selectively: %41, %2f and %7e become A, / and ~, while %20, %7F,
// the malformed %zz and the cut-off %4 stay as written.
TEST(ReplaceCommands, TextCommands) {
    const struct {
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"[$GET(x)]", "[a b]"},
        {"[$GET(none)]", "[]"},
        {"[$GET(empty)]", "[]"},
        {"$ESC(a b/c\\\\d?&)", "a%20b/c%5Cd%3F%26"},
        {"$ESC(\\9)", ""}, // empty text
        {"$UESC(%41%2f%20%7e%7F%zz%4)", "A/%20~%7F%zz%4"},
        {"$WESC(a*b?c|d&e+f[g](h)\"i'j\\\\k.l)", "a\\*b\\?c\\|d\\&e\\+f\\[g\\]\\(h\\)\\\"i\\'j\\\\k.l"},
        {"$WESC($GET(x))", "a b"},
    };
    for (const auto& c : cases) {
        CommandEnv env;
        env.Var("x", "a b");
        env.Var("empty", "");
        EXPECT_EQ(env.Expand(c.replacement), c.expected) << c.replacement;
    }
}

TEST(ReplaceCommands, EscapingCommandsNeedAnInputConnection) {
    CommandEnv env;
    // With no input connection the three commands expand to nothing, yet the literal < and > still
    // come through.
    env.st.input = nullptr;
    EXPECT_EQ(env.Expand("<$ESC(a b)$UESC(%41)$WESC(*)>"), "<>");
}

DtmTime At(int year, int mon, int day, int hour, int min, int sec, int ms, int wday) {
    DtmTime t;
    t.local.tm_year = year - 1900;
    t.local.tm_mon = mon - 1;
    t.local.tm_mday = day;
    t.local.tm_hour = hour;
    t.local.tm_min = min;
    t.local.tm_sec = sec;
    t.local.tm_wday = wday;
    t.gmt = t.local;
    t.ms = ms;
    return t;
}

TEST(ReplaceCommands, DateFormats) {
    const DtmTime afternoon = At(2003, 6, 3, 14, 5, 9, 7, 2);
    const DtmTime midnight = At(2003, 12, 25, 0, 30, 0, 123, 4);
    const struct {
        const DtmTime* t;
        const char* format;
        const char* expected;
    } cases[] = {
        {&afternoon, "Y-M-D h:m a", "2003-6-3 02:05 pm"},
        {&afternoon, "H:m:s.t", "14:05:09.07"},
        {&afternoon, "U|E|d|T", "6/3/2003|3/6/2003|2003-6-3|14:05:09"},
        {&afternoon, "w c", "Tue 42"},
        {&afternoon, "I", "Tue, 03 Jun 2003 14:05:09 GMT"},
        {&afternoon, "xyz!", "xyz!"},
        {&midnight, "h p t", "12 am 123"},
    };
    for (const auto& c : cases) {
        char out[kDtmArea];
        DtmFormat(out, kDtmArea, c.format, *c.t, 42);
        EXPECT_STREQ(out, c.expected) << c.format;
    }
    char small[40];
    DtmFormat(small, sizeof small, "YYYYYYI", afternoon, 0); // 28 bytes used: no room for a date
    EXPECT_STREQ(small, "200320032003200320032003I");
    // A size of 8 leaves seven characters and the NUL, which cuts the second year after its third
    // digit.
    DtmFormat(small, 8, "YYYY", afternoon, 0);
    EXPECT_STREQ(small, "2003200");
}

TEST(ReplaceCommands, DtmInAReplacement) {
    CommandEnv env;
    std::string year = env.Expand("$DTM(Y)");
    ASSERT_EQ(year.size(), 4u);
    EXPECT_EQ(env.Expand("$DTM(c)"), "7"); // the input connection's ConnId
}

TEST(ReplaceCommands, FileContents) {
    test::TempDir dir;
    std::string big(10000, 'z');
    dir.Write("small.txt", "hello\nworld");
    dir.Write("big.txt", big);
    CommandEnv env;
    env.Var("dir", dir.path());
    EXPECT_EQ(env.Expand("[$FILE($GET(dir)/small.txt)]"), "[hello\nworld]");
    std::string got = env.Expand("$FILE($GET(dir)/big.txt)", 20000);
    // Compared with == so that a failure prints the size, not 10000 bytes.
    EXPECT_TRUE(got == big) << got.size() << " bytes";

    test::LogCapture log;
    EXPECT_EQ(env.Expand("[$FILE($GET(dir)/missing.txt)]"), "[]");
    EXPECT_TRUE(log.Has("RError opening $FILE(" + dir.path() + "/missing.txt)")) << log.All();
}

TEST(ReplaceCommands, FileNamesRelativeToTheProgramFolder) {
    test::TempDir dir;
    // Both names below start with .. and still reach this file, so the leading .. resolves to the
    // program folder itself, not its parent.
    dir.Write("html/part.txt", "part");
    const std::string old = ProgramFolder();
    SetProgramFolder(dir.slash());
    CommandEnv env;
    // In a replacement a backslash escapes: "\\" is one backslash ("\h" would be the host).
    EXPECT_EQ(env.Expand("$FILE(..\\\\html\\\\part.txt)"), "part");
    EXPECT_EQ(env.Expand("$FILE(../html/part.txt)"), "part");
    SetProgramFolder(old);
}

} // namespace
} // namespace sievo
