// Web page filter records: the [Patterns] section read and written, building, merging and the
// list links.

#include "filters/filter_fixture.h"
#include "filters/web_filters.h"

#include <gtest/gtest.h>

#include <string>

namespace sievo {
namespace {

using test::TextStream;
using test::WebFilters;
using test::Written;

// Nine records go in and four come out. A record with no Match line, an empty Match, or a Match,
// URL or Bounds that does not compile is left out, and reading goes on with the next one.
TEST(WebFilterRead, FillsRecordsWithTheirDefaults) {
    WebFilters f;
    EXPECT_EQ(
        f.Read("Match = \"abc\"\n\n"
               "Name = \"second\"\nActive = TRUE\nMulti = yes\nActive = FALSE\nLimit = 0\n"
               "URL = \"*.example.org/*\"\nBounds = \"<a*>\"\nMatch = \"<a*href*>\"\nReplace = \"<a>\"\n\n"
               "Name = \"third\"\nLimit = -12abc\nMatch = \"x\"\nActive = 0\n\n"
               "Name = \"no match line\"\nActive = TRUE\nReplace = \"x\"\n\n"
               "Name = \"bad match\"\nMatch = \"(open\"\n\n"
               "Name = \"empty match\"\nMatch = \"\"\n\n"
               "Name = \"bad url\"\nURL = \"[x\"\nMatch = \"x\"\n\n"
               "Name = \"bad bounds\"\nBounds = \"(x\"\nMatch = \"x\"\n\n"
               "Name = \"" +
               std::string(100, 'n') + "\"\nMatch = \"y\"\n"),
        4);
    EXPECT_EQ(f.Names(), "[Unnamed Pattern],second,third," + std::string(kWebNameMax, 'n'));
    EXPECT_EQ(f.NamesBackwards(), std::string(kWebNameMax, 'n') + ",third,second,[Unnamed Pattern]");
    const Pattern& unnamed = *f.list;
    EXPECT_EQ(unnamed.limit, kWebDefaultLimit);
    EXPECT_EQ(unnamed.flags, 0u); // without an Active line a filter is inactive
    EXPECT_EQ(unnamed.first_mask, MaskBit('a'));
    const Pattern& second = *unnamed.next;
    // The later Active = FALSE does not clear the bit that Active = TRUE set, and yes counts as
    // true for Multi.
    EXPECT_EQ(second.flags, kPatActive | kPatMulti);
    EXPECT_EQ(second.limit, 0);
    EXPECT_EQ(second.url, "*.example.org/*");
    EXPECT_EQ(second.bounds, "<a*>");
    EXPECT_EQ(second.replace, "<a>");
    EXPECT_TRUE(second.url_expr && second.bounds_expr && second.replace_code);
    // The scan hints come from Bounds when there is one.
    const uint32_t first = second.bounds_expr->first_mask, next = second.bounds_expr->second_mask; // packed
    EXPECT_EQ(second.first_mask, first);
    EXPECT_EQ(second.second_mask, next);
    // Limit takes the leading number and ignores what follows, so -12abc gives -12; a negative
    // value is kept.
    EXPECT_EQ(second.next->limit, -12);
}

// A line that starts with a quote, after optional blanks, continues the field above it, joined
// with CR LF. Match, Replace and URL grow this way, while Bounds and Name keep just their first
// line.
TEST(WebFilterRead, JoinsContinuationLinesWithinTheFieldSizes) {
    WebFilters f;
    const std::string long_line(4000, 'a');
    f.Read("Match = \"one\"\n  \"two\"\n\t\"\"\n\"\n\"three\"\n"
           "Replace = \"r1\"\n\"r2\"\nBounds = \"b\"\n\"not bounds\"\nName = \"n\"\n\"not a name\"\n"
           "URL = \"u1\"\n\"u2\"\n\n"
           "Match = \"" +
           long_line + "\"\n\"" + std::string(200, 'b') +
           "\"\n\"c\"\n\n"
           "Match = \"x\"\nReplace = \"" +
           std::string(4000, 'r') + "\"\n\"" + std::string(91, 's') + "\"\n\"dropped\"\n");
    ASSERT_EQ(f.Count(), 3);
    const Pattern& a = *f.list;
    EXPECT_EQ(a.match, "one\r\ntwo\r\n\r\nthree"); // a lone quote adds nothing, two add an empty line
    EXPECT_EQ(a.replace, "r1\r\nr2");
    EXPECT_EQ(a.bounds, "b");
    EXPECT_EQ(a.name, "n");
    EXPECT_EQ(a.url, "u1\r\nu2");
    const Pattern& b = *a.next;
    // The 4000 letters and the 2 characters of the line break use 4002 places, so the second line
    // is cut to kWebMatchMax - 4002 letters and the third finds no room.
    EXPECT_EQ(b.match, long_line + "\r\n" + std::string(kWebMatchMax - 4002, 'b'));
    EXPECT_EQ(b.next->replace, std::string(4000, 'r') + "\r\n" + std::string(91, 's'));
}

// The codes are -1 for URL, -2 for Match, -3 for Bounds and -4 for Replace. When several parts
// fail, the lowest code is returned: a bad URL with a bad Match gives -2. An empty Match is a
// failure, while an empty URL, Bounds or Replace is accepted.
TEST(WebFilterBuild, ReportsTheLastFailureAndKeepsTheRecord) {
    // Too long for a compiled replacement.
    const std::string too_long(70000, 'r');
    struct Case {
        const char *url, *match, *bounds;
        std::string replace;
        int result;
    };
    const Case cases[] = {
        {"", "x", "", "r", 1},       {"[u", "x", "", "r", -1},
        {"", "", "", "r", -2},       {"", "(m", "", "r", -2},
        {"", "x", "(b", "r", -3},    {"[u", "(m", "", "r", -2},
        {"[u", "x", "(b", "r", -3},  {"*", "x", "*", "r", 1},
        {"", "x", "", too_long, -4}, {"[u", "(m", "(b", too_long, -4},
        {"", "x", "", "", 1},
    };
    for (const Case& c : cases) {
        Pattern p;
        // A good build first gives the record known values, so a failing second build that stored
        // its name or limit would show.
        ASSERT_EQ(BuildWebFilter(p, kPatActive, "old", "", "old", "", 7, ""), 1);
        EXPECT_EQ(BuildWebFilter(p, 0, "new", c.url, c.match, c.bounds, 9, c.replace), c.result)
            << c.url << c.match << c.replace.size();
        EXPECT_EQ(p.name, c.result == 1 ? "new" : "old");
        EXPECT_EQ(p.limit, c.result == 1 ? 9 : 7);
    }
}

// A 1 as second argument of Read asks for a merge, and the result counts the filters added. Name
// and Match compare without case, which makes b with match B equal to the B already in the list.
TEST(WebFilterMerge, PutsFiltersBeforeTheirNamesakesOrInOneBlockOnTop) {
    WebFilters f;
    f.Read("Name = \"A\"\nMatch = \"a\"\n\nName = \"B\"\nMatch = \"b\"\n\nName = \"C\"\nMatch = \"c\"\n");
    // Equal filters change nothing and count nothing, whatever their flags.
    EXPECT_EQ(f.Read("Name = \"b\"\nActive = TRUE\nMatch = \"B\"\n", 1), 0);
    EXPECT_EQ(f.Names(), "A,B,C");
    // The record c finds C and goes right before it. X and Y have no namesake, so they form a
    // block at the head in their file order.
    EXPECT_EQ(
        f.Read(
            "Name = \"X\"\nMatch = \"x\"\n\nName = \"c\"\nMatch = \"other\"\n\nName = \"Y\"\nMatch = \"y\"\n",
            1),
        3);
    EXPECT_EQ(f.Names(), "X,Y,A,B,c,C");
    EXPECT_EQ(f.NamesBackwards(), "C,c,B,A,Y,X");
    // A later merge starts a new block at the top; filters new from the last merge are no
    // namesakes.
    EXPECT_EQ(f.Read("Name = \"Z\"\nMatch = \"z\"\n\nName = \"x\"\nMatch = \"x2\"\n", 1), 2);
    EXPECT_EQ(f.Names(), "Z,x,X,Y,A,B,c,C");
    EXPECT_TRUE(f.list->Has(kPatNew));
    EXPECT_FALSE(f.list->next->next->next->next->Has(kPatNew));

    // The first call removes the head Z and moves f.list on to x, so two steps from the new head
    // is Y.
    UnlinkWebFilter(f.list, f.list);
    UnlinkWebFilter(f.list->next->next, f.list);
    EXPECT_EQ(f.Names(), "x,X,A,B,c,C");
    EXPECT_EQ(f.NamesBackwards(), "C,c,B,A,X,x");
}

TEST(WebFilterWrite, WritesTheSectionThatReadsBackTheSame) {
    WebFilters f;
    const std::string input = "Name = \"one\"\nActive = TRUE\nMulti = TRUE\nURL = \"a.org/*\"\n\"b.org/*\"\n"
                              "Bounds = \"<b*>\"\nLimit = 300\nMatch = \"<b>\"\n\"x\"\n\"\"\n"
                              "Replace = \"<i>\"\n\"y\"\n\n"
                              "Name = \"two\"\nLimit = 0\nMatch = \"z\"\n\n";
    f.Read(input);
    const std::string text = Written([&](std::FILE* out) { WriteWebFilters(out, f.list); });
    // Continuation lines are indented to stand under the first quote: 6 blanks for URL, 8 for
    // Match, 10 for Replace. Empty fields and an unset Multi get no line, while Active and Limit
    // are written even when FALSE or 0. One more blank line ends the section.
    EXPECT_EQ(text, "[Patterns]\n"
                    "Name = \"one\"\nActive = TRUE\nMulti = TRUE\nURL = \"a.org/*\"\n      \"b.org/*\"\n"
                    "Bounds = \"<b*>\"\nLimit = 300\n"
                    "Match = \"<b>\"\n        \"x\"\n        \"\"\n"
                    "Replace = \"<i>\"\n          \"y\"\n\n"
                    "Name = \"two\"\nActive = FALSE\nLimit = 0\nMatch = \"z\"\n\n"
                    "\n");
    WebFilters back;
    // ReadWebFilters starts after the section heading, so the first line is cut off.
    TextStream s(text.substr(text.find('\n') + 1));
    EXPECT_EQ(ReadWebFilters(s.get(), 0, 0, back.list), 2);
    const Pattern &a = *f.list, &b = *back.list;
    EXPECT_TRUE(WebFilterEqual(a, b));
    // WebFilterEqual disregards the flags, so they need their own check.
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(b.match, "<b>\r\nx\r\n");
    EXPECT_EQ(b.url, "a.org/*\r\nb.org/*");
    // A Limit of 0 is written too, so it reads back as 0 and not as the default.
    EXPECT_EQ(b.next->limit, 0);
}

TEST(WebFilterWrite, SplitsTextsAtEveryKindOfLineBreakAndAtTheLineLength) {
    Pattern p;
    const std::string long_text(kWebWriteLineMax + 10, 'q');
    // Both \n\r and \r\n\n act as one break here, so no empty line stands between c and d or
    // between d and e.
    ASSERT_EQ(BuildWebFilter(p, kPatActive, "n", "", "a\rb\nc\n\rd\r\n\ne", "", 0, long_text), 1);
    const std::string text = Written([&](std::FILE* out) { WriteWebFilters(out, &p); });
    EXPECT_NE(text.find("Match = \"a\"\n        \"b\"\n        \"c\"\n        \"d\"\n        \"e\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find("Replace = \"" + std::string(kWebWriteLineMax, 'q') + "\"\n          \"qqqqqqqqqq\"\n"),
        std::string::npos);
}

} // namespace
} // namespace sievo
