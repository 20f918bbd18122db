/*
 * Checks the small text helpers for URLs, HTML, digits, cursors and C strings, plus the file time
 * lookup. The escaping functions write into a TextBuf, whose limit they must respect, while the
 * parsers advance a cursor that the caller passes by address. The tests therefore compare the
 * return value together with the text produced or the distance moved. Return values follow no
 * common scheme: depending on the function, 0 means equal, nothing copied, end of text or failure.
 */
#include "text/string_helpers.h"

#include "platform/program_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sievo {
namespace {

// Returns a std::string because the TextBuf and its storage are gone once the function ends.
std::string Escaped(const char* text, int mode) {
    TextBuf t;
    UrlEscape(&t, text, mode);
    return t.c_str();
}

TEST(UrlEscape, Modes) {
    struct Case {
        const char* text;
        int mode;
        const char* want;
    };
    // The modes differ in the backslash and the URL punctuation. Path turns "\" into "/", while
    // plain and link write %5C. Link keeps "?", "=" and "&", so a query survives, and plain
    // escapes them.
    const Case cases[] = {
        {"a b/c\\d", kUrlEscapePlain, "a%20b/c%5Cd"},
        {"a b/c\\d", kUrlEscapePath, "a%20b/c/d"},
        {"a b/c\\d", kUrlEscapeLink, "a%20b/c%5Cd"},
        {"x?a=1&b=2", kUrlEscapeLink, "x?a=1&b=2"},
        {"x?a=1&b=2", kUrlEscapePlain, "x%3Fa%3D1%26b%3D2"},
        {"~!|$^*", kUrlEscapeLink, "~!|$^*"},
        {"~!|$^*", kUrlEscapePlain, "%7E%21%7C%24%5E*"},
        {"*@-:_+./AZaz09", kUrlEscapePlain, "*@-:_+./AZaz09"},
        {"\xe9\x80\x7f%", kUrlEscapePlain, "%E9%80%7F%25"},
        {"", kUrlEscapePlain, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Escaped(c.text, c.mode), c.want) << c.text << " mode " << c.mode;
}

TEST(UrlEscape, LimitNeverSplitsAnEscape) {
    TextBuf t;
    t.limit = 4;
    // After "ab" the space would need the three bytes of "%20", making 5 against a limit of 4.
    // Escaping ends there, and the result is the length reached.
    EXPECT_EQ(UrlEscape(&t, "ab cd", kUrlEscapePlain), 2);
    EXPECT_STREQ(t.text, "ab");
}

TEST(HtmlEscape, EntitiesAndBound) {
    struct Case {
        const char* text;
        int max;
        const char* want;
    };
    // max bounds the bytes added, not counting "pre". Copying goes on while fewer than max - 5
    // were added, which leaves room for an entity as long as "&amp;". With max 8, three letters
    // are copied.
    const Case cases[] = {
        {"<<<<", 10, "&lt;&lt;"}, // stops once 8 >= 10 - 5 bytes were added
        {"a&b<c>d", 100, "a&amp;b&lt;c&gt;d"},
        {"abcdefgh", 8, "abc"},
        {"abc", 5, ""},
        {"\"quoted\"", 100, "\"quoted\""},
    };
    for (const Case& c : cases) {
        TextBuf t;
        EXPECT_TRUE(TextSet(&t, "pre"));
        // The return value is the length before the call, which is where the escaped text begins.
        EXPECT_EQ(HtmlEscape(&t, c.text, c.max), 3);
        EXPECT_EQ(std::string(t.text + 3), c.want) << c.text << " max " << c.max;
    }
}

TEST(FileUrl, LocalPaths) {
    struct Case {
        const char* path;
        const char* want;
    };
    const Case cases[] = {
        {"/home/u/a b.htm", "file:///home/u/a%20b.htm"},
        {"/", "file:///"},
        {"rel/x.txt", "file:///rel/x.txt"},
#ifdef _WIN32
        {"C:\\dir\\a b.txt", "file:///C|/dir/a%20b.txt"},
#endif
    };
    for (const Case& c : cases) {
        TextBuf t;
        EXPECT_EQ(FileUrl(&t, c.path), static_cast<int>(std::strlen(c.want)));
        EXPECT_STREQ(t.text, c.want);
    }
    TextBuf t;
    // This setting lives outside the buffer and has to be made before ProgramFileUrl, which builds
    // its URL from it.
    SetProgramFolder("/opt/sievo mat/");
    ProgramFileUrl(&t);
    EXPECT_STREQ(t.text, "file:///opt/sievo%20mat/");
}

TEST(UrlPathToFile, Decodes) {
    struct Case {
        const char* path;
        const char* want;
    };
    // An escape is decoded only when two hex digits follow the "%". Anything else is copied
    // unchanged, so a lone "%" at the end is harmless.
    const Case cases[] = {
        {"/home/u/a%20b.htm", "/home/u/a b.htm"},
        {"%41%4a%4A", "AJJ"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"a%00.txt", "a%00.txt"}, // never cut the name short
#ifdef _WIN32
        {"/C|/dir/x", "\\C:\\dir\\x"},
#else
        {"/C|/dir/x", "/C|/dir/x"},
#endif
    };
    for (const Case& c : cases) {
        char out[64];
        EXPECT_EQ(UrlPathToFile(out, c.path), static_cast<int>(std::strlen(c.want)));
        EXPECT_STREQ(out, c.want) << c.path;
    }
}

TEST(Digits, HexDigit) {
    const char* digits = "0123456789abcdefABCDEF";
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (int i = 0; digits[i]; ++i)
        EXPECT_EQ(HexDigit(digits[i]), values[i]);
    // Most of these sit directly beside the valid ranges: '/' and ':' around the digits, '@' and
    // '`' before the letters, 'G' and 'g' after them.
    for (int c : {int('g'), int('G'), int('/'), int(':'), int('@'), int('`'), int(' '), 0, 0xff})
        EXPECT_EQ(HexDigit(c), -1) << c;
}

TEST(Digits, Parsers) {
    enum Kind { Hex, Num, Dec3 };
    struct Case {
        Kind kind;
        const char* text;
        int64_t value;
        int consumed;
    };
    // Without a digit the value is -1 and the cursor stays put. Each parser also has a maximum
    // digit count: hex stops after 8, so "123456789" yields 0x12345678 and leaves the "9" unread.
    const Case cases[] = {
        {Num, "abc", -1, 0},
        {Num, "0012x", 12, 4},
        {Num, "999999999999", 999999999999LL, 12},
        {Num, "1234567890123", 123456789012LL, 12}, // 12 digits at most
        {Num, "-5", -1, 0},
        {Dec3, "12345", 123, 3},
        {Hex, "ff;", 255, 2},
        {Hex, "FFFFFFFF", 0xFFFFFFFFLL, 8},
        {Hex, "123456789", 0x12345678, 8},
        {Hex, "xyz", -1, 0},
        {Hex, "", -1, 0},
    };
    for (const Case& c : cases) {
        const char* cur = c.text;
        int64_t v = c.kind == Hex ? ParseHex(&cur) : c.kind == Num ? ParseNum(&cur) : ParseDec(&cur, 3);
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(cur - c.text, c.consumed) << c.text;
    }
    // The parser also has to accept a cursor over writable text.
    char writable[] = "42 ";
    char* wc = writable;
    EXPECT_EQ(ParseNum(&wc), 42);
    EXPECT_EQ(*wc, ' ');
}

TEST(Cursors, SkipBlanksAndListStrings) {
    const char* cur = " \t x";
    EXPECT_EQ(SkipBlanks(&cur), 'x');
    // The cursor rests on the character returned, so a repeated call gives the same answer.
    EXPECT_EQ(SkipBlanks(&cur), 'x');
    const char* end = "  ";
    EXPECT_EQ(SkipBlanks(&end), 0);
    const char* nl = "\nx"; // only spaces and tabs are blanks
    EXPECT_EQ(SkipBlanks(&nl), '\n');

    // The list is a run of NUL-terminated strings closed by an empty one. Each call steps over the
    // current string and returns the one after it.
    static const char list[] = "one\0two\0\0";
    const char* p = list;
    EXPECT_STREQ(NextListString(&p), "two");
    EXPECT_STREQ(p, "two");
    EXPECT_STREQ(NextListString(&p), "");
    const char* none = nullptr;
    EXPECT_EQ(NextListString(&none), nullptr);
    EXPECT_EQ(NextListString(nullptr), nullptr);
}

TEST(SmallStrings, TrimRight) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The first character is never removed, so text made only of blanks keeps one of them.
    const Case cases[] = {
        {"abc \t\r\n", "abc"}, {"abc", "abc"}, {"   ", " "}, {"\n", "\n"}, {"", ""}, {"a b  ", "a b"},
    };
    for (const Case& c : cases) {
        char buf[32];
        std::strcpy(buf, c.in);
        EXPECT_EQ(TrimRight(buf), static_cast<int>(std::strlen(c.out)));
        EXPECT_STREQ(buf, c.out);
    }
}

TEST(SmallStrings, StrCopyN) {
    char buf[8];
    std::memset(buf, 'Z', sizeof buf);
    // The size includes the NUL, so 5 allows four characters.
    EXPECT_EQ(StrCopyN(buf, "abcdefghij", 5), 4);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(StrCopyN(buf, "ab", 8), 2);
    EXPECT_STREQ(buf, "ab");
    // The marker shows that a size of 0 writes nothing, not even a terminator.
    buf[0] = 'Q';
    EXPECT_EQ(StrCopyN(buf, "ab", 0), 0);
    EXPECT_EQ(buf[0], 'Q');
    EXPECT_EQ(StrCopyN(buf, "ab", -3), 0);
    EXPECT_EQ(StrCopyN(nullptr, "ab", 8), 0);
    // A null source is reported as -1, yet the target is still left as an empty string.
    EXPECT_EQ(StrCopyN(buf, nullptr, 8), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(StrCopyN(buf, "abc", 1), 0);
    EXPECT_STREQ(buf, "");
}

TEST(SmallStrings, CaseBlindCompare) {
    EXPECT_EQ(StrEqualNoCase(nullptr, nullptr), 0);
    EXPECT_EQ(StrEqualNoCase("a", nullptr), -1);
    // A single null gives -1 on either side, so the result is no ordering when null is possible.
    EXPECT_EQ(StrEqualNoCase(nullptr, "a"), -1);
    EXPECT_EQ(StrEqualNoCase("Content-Type", "content-type"), 0);
    EXPECT_LT(StrEqualNoCase("abc", "ABD"), 0);
    EXPECT_GT(StrEqualNoCase("abcd", "ABC"), 0);
    EXPECT_LT(StrEqualNoCase("ab", "abc"), 0);
    // These bytes differ by 32, just like 'a' and 'A', so folding by that bit alone would wrongly
    // match them.
    EXPECT_NE(StrEqualNoCase("\xe9", "\xc9"), 0); // only A-Z fold

    struct Case {
        const char* prefix;
        const char* text;
        int want;
    };
    // 0 means that the prefix matches, 1 that it does not, and -1 that an argument is null. An
    // empty prefix matches any text.
    const Case cases[] = {
        {"text/html", "TEXT/HTML; charset=x", 0},
        {"text/html", "text/htmx", 1},
        {"text/html", "text/htm", 1},
        {"", "anything", 0},
        {"abc", "", 1},
        {nullptr, "x", -1},
        {"x", nullptr, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PrefixNoCase(c.prefix, c.text), c.want) << (c.prefix ? c.prefix : "null");
}

TEST(Files, FileModTime) {
    char name[] = "/tmp/sievo_mtime_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    int64_t t = 0;
    EXPECT_EQ(FileModTime(name, &t), 1);
    int64_t now = static_cast<int64_t>(std::time(nullptr)) * kFileTimePerSecond;
    // The file was just made, so its time must lie within two minutes of now. This holds only if
    // both count from the same epoch in the same unit.
    EXPECT_LT(std::llabs(now - t), 120 * kFileTimePerSecond);
    std::remove(name);
    EXPECT_EQ(FileModTime(name, &t), 0);
    EXPECT_EQ(FileModTime(nullptr, &t), 0);
}

} // namespace
} // namespace sievo
