/*
 * Pins down how config text is read and written, from single lines on a stream up to values and
 * program paths. The stream functions run over a TextStream, so a test can check both what was
 * returned and where reading stopped. Most other tests walk a table of inputs and print the
 * failing input with the message. Several rows come in pairs that differ in one detail, such as a
 * missing line end or a closing quote, and that detail is the rule being held.
 */
#include "text/config_lines.h"

#include "support/text_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace sievo {
namespace {

using test::TextStream;

// ReadConfigLine returns the first character after the leading blanks and leaves the line in buf,
// with "\r\n" reduced to "\n". A section header gives -1.
TEST(ReadConfigLine, ReadsLinesAndStopsBeforeASection) {
    TextStream s("  key = v\r\n\t\n# note\n  [Next]\nafter\n");
    char buf[ConfigLineSize];
    EXPECT_EQ(ReadConfigLine(s.get(), buf, sizeof buf), 'k');
    EXPECT_STREQ(buf, "key = v\n");
    // The bound only asks for a value below a space, which -1 would meet too. The '#' from the
    // next read shows that the blank line was consumed and was not taken for a section.
    EXPECT_LT(ReadConfigLine(s.get(), buf, sizeof buf), 32); // empty line
    EXPECT_EQ(ReadConfigLine(s.get(), buf, sizeof buf), '#');
    EXPECT_EQ(ReadConfigLine(s.get(), buf, sizeof buf), -1);
    EXPECT_EQ(ReadConfigLine(s.get(), buf, sizeof buf), -1); // "[" stays unread
    EXPECT_EQ(std::getc(s.get()), '[');
}

// A 16-byte buffer holds 15 characters and the NUL, so 25 of the 40 x's are dropped. The end of
// the stream gives 0, distinct from the -1 for a section.
TEST(ReadConfigLine, EndOfStreamAndOverlongLines) {
    TextStream s(std::string(40, 'x') + "\nnext");
    char buf[16];
    EXPECT_EQ(ReadConfigLine(s.get(), buf, sizeof buf), 'x');
    EXPECT_EQ(std::strlen(buf), 15u);
    // The cut-off rest of the long line is not read as a line of its own.
    EXPECT_EQ(ReadConfigLine(s.get(), buf, sizeof buf), 'n');
    EXPECT_STREQ(buf, "next");
    EXPECT_EQ(ReadConfigLine(s.get(), buf, sizeof buf), 0);
}

// The result is true only when the text stops without a line end while a value's quote is still
// open. Section and key then name the place where it was cut.
TEST(EndsInsideQuotedValue, OnlyALastLineThatStopsInAnOpenQuote) {
    const struct {
        std::string text;
        bool cut;
        const char* section;
        const char* key;
    } cases[] = {
        {"[Patterns]\nName = \"a\"\nMatch = \"<img", true, "Patterns", "Match"},
        {"[Global]\nAutoRun = \"/usr/bin/fo", true, "Global", "AutoRun"},
        {"[Patterns]\nMatch = \"<a>\"\n  \"<b", true, "Patterns", ""}, // a continuation line
        {"[Global]\nAutoRun = \"", true, "Global", "AutoRun"},
        {"[Patterns]\nMatch = \"<img\n", false, "", ""},      // a whole line: the quote is optional
        {"[Patterns]\nMatch = \"<img>\"", false, "", ""},     // closed, only the line end is missing
        {"[Patterns]\nMatch = \"<img>\"  \r", false, "", ""}, // closed, then blanks
        {"[Patterns]\nMatch = <img", false, "", ""},          // never quoted
        {"[Patterns]\n## a \"comment", false, "", ""},        // no key line
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        TextStream s(c.text);
        // The "-" fillers make an expected empty key meaningful: in the continuation row the
        // function itself must have cleared it.
        std::string section = "-", key = "-";
        EXPECT_EQ(EndsInsideQuotedValue(s.get(), &section, &key), c.cut) << c.text;
        // In the other rows the empty section and key are just placeholders and are not compared.
        if (c.cut) {
            EXPECT_EQ(section, c.section) << c.text;
            EXPECT_EQ(key, c.key) << c.text;
        }
        EXPECT_EQ(std::ftell(s.get()), 0L) << c.text; // put back at the start
    }
}

TEST(SplitKeyValue, Cases) {
    struct Case {
        const char* line;
        bool ok;
        const char* key;
        const char* value;
    };
    // The first "=" splits the line, so "Bypass = x=y" keeps "x=y" as its value. Quotes are
    // stripped only when the value starts with one, which is why a"b"c" stays whole.
    const Case cases[] = {
        {"Port = 8080\n", true, "Port", "8080"},
        {"  Port=8080", true, "Port", "8080"},
        {"\tAutoRun = \"C:\\prog.exe\"  \n", true, "AutoRun", "C:\\prog.exe"},
        {"UCPrefix = a\"b\"c\"\n", true, "UCPrefix", "a\"b\"c"},
        {"Bypass = x=y\n", true, "Bypass", "x=y"},
        {"Empty = \n", true, "Empty", ""},
        {"Quotes = \"\"\n", true, "Quotes", ""},
        {"Key value\n", false, "", ""},
        {"## Sievomat Config File\n", false, "", ""},
        {"Key\xE9 = v\n", false, "", ""},                  // a high byte ends the key
        {"K = abc\xE9\xE9\n", true, "K", "abc"},           // unquoted: high bytes trimmed
        {"K = \"abc\xE9\"\n", true, "K", "abc\xE9"},       // quoted: kept
        {"K = \"  padded  \"\n", true, "K", "  padded  "}, // inner blanks kept
    };
    for (const Case& c : cases) {
        // The copy lives as long as the two views, so views into it remain valid for the
        // comparisons below.
        std::string line = c.line;
        std::string_view key, value;
        ASSERT_EQ(SplitKeyValue(line.data(), &key, &value), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(key, c.key) << c.line;
            EXPECT_EQ(value, c.value) << c.line;
        }
    }
}

TEST(ContinuationValue, Cases) {
    struct Case {
        const char* line;
        bool ok;
        const char* value;
    };
    // A pair of quotes is a deliberate empty value and succeeds, while a blank line or a single
    // quote carries no value and fails.
    const Case cases[] = {
        {"   more text  \n", true, "more text"},
        {"\t\"quoted \xE9\"\n", true, "quoted \xE9"},
        {"\"\"\n", true, ""},
        {"   \n", false, ""},
        {"  \"\n", false, ""},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        std::string_view value;
        ASSERT_EQ(ContinuationValue(line.data(), &value), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.line;
        }
    }
}

TEST(ParseTruth, Cases) {
    // Text that starts with a number is true when the number is above zero, so "12abc" is true and
    // "-3" is false. Among the words, "on" counts as false.
    const std::pair<const char*, bool> cases[] = {
        {"yes", true},   {"1", true},   {"True", true}, {"TRUE", true},   {"y", true},
        {"12abc", true}, {"0", false},  {"no", false},  {"False", false}, {"-3", false},
        {"", false},     {"on", false}, {" 1", true},
    };
    for (auto [text, want] : cases)
        EXPECT_EQ(ParseTruth(text), want) << text;
}

// What --check takes as written on purpose; "on" and "12abc" load, but not as the user meant.
TEST(ConfigValueTypes, NumbersAndTruthValuesAsWritten) {
    // The two checks are independent: "42" passes both, "TRUE" only the second. They are stricter
    // than the parsers, since "12abc" fails here although ParseTruth accepts it as true.
    const struct {
        const char* text;
        bool number, truth;
    } cases[] = {
        {"42", true, true},      {"-7", true, true},      {"+3", true, true},  {" 8", true, true},
        {"12abc", false, false}, {"", false, false},      {"-", false, false}, {"soon", false, false},
        {"TRUE", false, true},   {"false", false, true},  {"No", false, true}, {"y", false, true},
        {"on", false, false},    {"maybe", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsConfigNumber(c.text), c.number) << c.text;
        EXPECT_EQ(IsTruthValue(c.text), c.truth) << c.text;
    }
}

// Parsing stops at the first character that is not a digit, and text without digits gives 0.
// Values out of range are clamped to the ends of a 32-bit int instead of wrapping.
TEST(ParseConfigNumber, SignDigitsAndOverflow) {
    EXPECT_EQ(ParseConfigNumber("42"), 42);
    EXPECT_EQ(ParseConfigNumber("-7x"), -7);
    EXPECT_EQ(ParseConfigNumber("+5"), 5);
    EXPECT_EQ(ParseConfigNumber("abc"), 0);
    EXPECT_EQ(ParseConfigNumber("99999999999999999999"), 2147483647);
    EXPECT_EQ(ParseConfigNumber("-99999999999999999999"), -2147483647 - 1);
}

// The optional last argument is written in front of the key, here a single space.
TEST(WriteTruthLine, Format) {
    EXPECT_EQ(test::Written([](std::FILE* f) {
                  WriteTruthLine(f, "Enable", true);
                  WriteTruthLine(f, "Rotate", false, " ");
              }),
              "Enable = TRUE\n Rotate = FALSE\n");
}

// A successful search leaves the stream just after the header line, so the next fgets returns the
// section's first line.
TEST(FindSection, FindsByNameWithoutCase) {
    TextStream s("[Global]\nPort = 1\n  [http HEADERS]\nfirst\n[Patterns\nsecond\n");
    ASSERT_TRUE(FindSection(s.get(), "HTTP headers"));
    char buf[64];
    ASSERT_NE(std::fgets(buf, sizeof buf, s.get()), nullptr);
    EXPECT_STREQ(buf, "first\n");
    // Without "]" the name runs to the end of the line.
    ASSERT_TRUE(FindSection(s.get(), "patterns"));
    ASSERT_NE(std::fgets(buf, sizeof buf, s.get()), nullptr);
    EXPECT_STREQ(buf, "second\n");
    EXPECT_FALSE(FindSection(s.get(), "Proxies"));
}

// Unlike FindSection, SectionName refuses a header without "]". Blanks before the bracket are
// skipped, but other text there is not.
TEST(SectionName, NeedsBracketAndClose) {
    std::string_view name;
    EXPECT_TRUE(SectionName(" \t[Proxies]\n", &name));
    EXPECT_EQ(name, "Proxies");
    EXPECT_FALSE(SectionName("[Proxies\n", &name));
    EXPECT_FALSE(SectionName("x [Proxies]\n", &name));
}

TEST(ProgramPath, ExpandAndShorten) {
    const std::string folder = "/opt/sievomat/";
    struct Case {
        const char* in;
        const char* expanded;
    };
    // The leading ".." is replaced only when a slash or backslash follows it, so "..back.bmp"
    // stays a plain name. Backslashes further along become slashes in the expanded path.
    const Case cases[] = {
        {"..\\textures\\back.bmp", "/opt/sievomat/textures/back.bmp"},
        {"../textures/back.bmp", "/opt/sievomat/textures/back.bmp"},
        {"/elsewhere/back.bmp", "/elsewhere/back.bmp"},
        {"..back.bmp", "..back.bmp"},
    };
    for (const Case& c : cases) {
        std::string path = c.in;
        ExpandProgramPath(path, folder);
        EXPECT_EQ(path, c.expanded) << c.in;
    }

    std::string inside = "/opt/sievomat/textures/back.bmp";
    ShortenProgramPath(inside, folder);
    // Only the folder prefix is swapped for "..\"; the rest keeps its slashes. Expanding accepts
    // this mixed form, so shortening and expanding give back the same path.
    EXPECT_EQ(inside, "..\\textures/back.bmp");
    ExpandProgramPath(inside, folder);
    EXPECT_EQ(inside, "/opt/sievomat/textures/back.bmp");

    std::string outside = "/opt/other/back.bmp";
    ShortenProgramPath(outside, folder);
    EXPECT_EQ(outside, "/opt/other/back.bmp");

    std::string short_folder = "/a/back.bmp"; // a folder of 3 characters is never replaced
    ShortenProgramPath(short_folder, "/a/");
    EXPECT_EQ(short_folder, "/a/back.bmp");

    std::string long_path = "../" + std::string(2000, 'x');
    ExpandProgramPath(long_path, folder);
    // The 14-character folder plus 2000 x's would make 2014 characters; the result is cut to
    // exactly ConfigPathMax.
    EXPECT_EQ(long_path.size(), ConfigPathMax);
}

// The name is matched at the end of the text, so a path in front of it does not hide it.
TEST(IsDeviceName, SuffixWithoutCase) {
    EXPECT_TRUE(IsDeviceName("CON"));
    EXPECT_TRUE(IsDeviceName("/tmp/nul"));
    EXPECT_TRUE(IsDeviceName("x\\Clock$"));
    EXPECT_TRUE(IsDeviceName("config$"));
    EXPECT_FALSE(IsDeviceName("/tmp/default.cfg"));
    EXPECT_FALSE(IsDeviceName(""));
}

} // namespace
} // namespace sievo
