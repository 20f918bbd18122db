// Header filters: the [HTTP headers] section, the list order and FilterHeaders on real header
// lists of a parsed request.

#include "filters/filter_fixture.h"
#include "filters/header_filters.h"

#include <gtest/gtest.h>

#include <string>

namespace sievo {
namespace {

using test::HeaderText;
using test::RequestSession;
using test::SetHeaders;
using test::TextStream;
using test::Written;

// One filter record in section form.
std::string Rec(const char* key, const char* match = nullptr, const char* replace = nullptr,
                const char* dir = "Out", const char* url = nullptr) {
    // `dir` is In or Out, and only that mark is written. A null field leaves its whole line out,
    // which the cases without a Match or Replace need, and the blank line ending the record lets
    // several be joined into one section.
    std::string r = std::string(dir) + " = TRUE\nKey = \"" + key + "\"\n";
    if (url) r += std::string("URL = \"") + url + "\"\n";
    if (match) r += std::string("Match = \"") + match + "\"\n";
    if (replace) r += std::string("Replace = \"") + replace + "\"\n";
    return r + "\n";
}

std::string Keys(const Pattern* p) {
    std::string s;
    for (; p; p = p->next)
        s += (s.empty() ? "" : "|") + p->name;
    return s;
}

// The filters under test sit in the global HeaderFilterList, which FilterHeaders uses without
// being passed it, so they are freed after each test.
class HeaderFilterRun : public ::testing::Test {
protected:
    void TearDown() override { FreeHeaderFilters(); }
    // Replaces the live filters; freeing first keeps one case's filters from acting in the next.
    void Load(const std::string& section) {
        FreeHeaderFilters();
        TextStream s(section);
        ReadHeaderFilters(s.get(), 0, 0, HeaderFilterList);
    }
    RequestSession rs;
};

struct RunCase {
    const char* what;
    std::string section;
    // An initializer_list does not own its elements. The arrays live as long as `cases`, because
    // they are set up in its own initializer; a RunCase copied out of that scope would refer to
    // dead ones.
    std::initializer_list<std::pair<const char*, const char*>> headers;
    int direction;
    const char* expected;
};

// When no header has the filter's name, the Match is tried on an empty value: \s accepts it and so
// adds X-Add, while ? needs a byte and adds nothing. A plain * is the exception and never adds.
// With no headers at all, only a filter without a Match adds one.
TEST_F(HeaderFilterRun, AddsRewritesAndRemovesByTheRules) {
    const RunCase cases[] = {
        {"no Match, no Replace removes every header of the name",
         Rec("User-Agent: drop"),
         {{"Host", "a"}, {"User-Agent", "x"}, {"Accept", "*/*"}, {"user-agent", "y"}},
         kPatOut,
         "Host: a\nAccept: */*\n"},
        {"no Match with Replace rewrites every one",
         Rec("User-Agent:", nullptr, "Moz"),
         {{"User-Agent", "x"}, {"Host", "a"}, {"User-Agent", "y"}},
         kPatOut,
         "User-Agent: Moz\nHost: a\nUser-Agent: Moz\n"},
        {"no Match with Replace adds a missing one at the end",
         Rec("DNT:", nullptr, "1"),
         {{"Host", "a"}},
         kPatOut,
         "Host: a\nDNT: 1\n"},
        {"Match * with Replace rewrites",
         Rec("Cookie:", "*", "none"),
         {{"Cookie", "a=1"}, {"Cookie", "b=2"}},
         kPatOut,
         "Cookie: none\nCookie: none\n"},
        {"Match * never adds", Rec("Cookie:", "*", "none"), {{"Host", "a"}}, kPatOut, "Host: a\n"},
        {"Match * without Replace removes",
         Rec("Cookie:", "*"),
         {{"Cookie", "a=1"}, {"Host", "a"}},
         kPatOut,
         "Host: a\n"},
        {"a Match picks the headers it matches",
         Rec("Accept:", "text/*", "text/plain"),
         {{"Accept", "image/png"}, {"Accept", "text/html"}},
         kPatOut,
         "Accept: image/png\nAccept: text/plain\n"},
        {"captures go into the replacement",
         Rec("User-Agent:", "\\1 \\(*", "\\1"),
         {{"User-Agent", "Mozilla/5.0 (X11; Linux)"}},
         kPatOut,
         "User-Agent: Mozilla/5.0\n"},
        {"a Match that matches an empty value adds a missing header",
         Rec("X-Add:", "\\s", "v"),
         {{"Host", "a"}},
         kPatOut,
         "Host: a\nX-Add: v\n"},
        {"one that needs a byte does not", Rec("X-Add:", "?", "v"), {{"Host", "a"}}, kPatOut, "Host: a\n"},
        {"an empty list gets a header without Match", Rec("DNT:", nullptr, "1"), {}, kPatOut, "DNT: 1\n"},
        {"but none from a filter with a Match", Rec("X-Add:", "\\s", "v"), {}, kPatOut, ""},
        {"reply filters leave request headers alone",
         Rec("Server:", nullptr, nullptr, "In"),
         {{"Server", "x"}},
         kPatOut,
         "Server: x\n"},
        {"and act on replies",
         Rec("Server:", nullptr, nullptr, "In"),
         {{"Server", "x"}, {"Date", "d"}},
         kPatIn,
         "Date: d\n"},
        {"the second filter of a name sees the first one's value",
         Rec("X-A: 1", "a", "b") + Rec("X-A: 2", "b", "c"),
         {{"X-A", "a"}},
         kPatOut,
         "X-A: c\n"},
        {"$STOP ends the filter after the current header",
         Rec("X-A:", nullptr, "new$STOP()"),
         {{"X-A", "1"}, {"X-A", "2"}},
         kPatOut,
         "X-A: new\nX-A: 2\n"},
        {"a URL the request does not match skips the filter",
         Rec("X-A:", nullptr, "no", "Out", "other.example.org*"),
         {{"X-A", "1"}},
         kPatOut,
         "X-A: 1\n"},
        {"one it matches (from the host on) applies it",
         Rec("X-A:", nullptr, "yes", "Out", "www.example.org/path/*"),
         {{"X-A", "1"}},
         kPatOut,
         "X-A: yes\n"},
        {"URL filters touch no header and run first for their commands",
         Rec("URL: mark", "http://www.example.org/*", "$SET(seen=yes)") +
             Rec("A-Seen:", nullptr, "[$GET(seen)]"),
         {{"Host", "a"}},
         kPatOut,
         "Host: a\nA-Seen: [yes]\n"},
        {"their Match sees the URL with its scheme",
         Rec("URL: mark", "www.example.org*", "$SET(seen=yes)") + Rec("A-Seen:", nullptr, "[$GET(seen)]"),
         {{"Host", "a"}},
         kPatOut,
         "Host: a\nA-Seen: []\n"},
        {"a filter without a header name does nothing",
         Rec(":odd", nullptr, "v"),
         {{"Host", "a"}},
         kPatOut,
         "Host: a\n"},
    };
    for (const RunCase& c : cases) {
        Load(c.section);
        SetHeaders(rs.s.client.headers, c.headers);
        // The session is shared by all cases, so variables must go: the case that expects "A-Seen:
        // []" comes right after the one that sets seen=yes.
        HeaderFreeAll(rs.s.reply.vars);
        // Request filters act on the client's headers, reply filters on the remote's, which have
        // to be filled separately below.
        Conn& owner = c.direction == kPatOut ? rs.s.client : rs.s.remote;
        if (&owner != &rs.s.client) {
            HeaderFreeAll(owner.headers);
            SetHeaders(owner.headers, c.headers);
        }
        EXPECT_EQ(FilterHeaders(owner, rs.s, c.direction), 0) << c.what;
        EXPECT_EQ(HeaderText(owner.headers), c.expected) << c.what;
    }
}

// The kill escape puts no text in the value, so X-A ends up empty, and it does not stop the pass:
// the filter for X-B still adds its header.
TEST_F(HeaderFilterRun, KillFlagFromAnyFilterIsReported) {
    Load(Rec("X-A:", nullptr, "\\k") + Rec("X-B:", nullptr, "later"));
    SetHeaders(rs.s.client.headers, {{"X-A", "1"}});
    EXPECT_NE(FilterHeaders(rs.s.client, rs.s, kPatOut), 0);
    EXPECT_EQ(HeaderText(rs.s.client.headers), "X-A: \nX-B: later\n");
    // The kill escape of a URL filter counts the same.
    Load(Rec("URL: kill", "*example.org*", "\\k"));
    EXPECT_NE(FilterHeaders(rs.s.client, rs.s, kPatOut), 0);
    // After a pass that reported a kill, a URL that does not match must give 0, so the result
    // belongs to one call and does not carry over.
    Load(Rec("URL: kill", "*other.org*", "\\k"));
    EXPECT_EQ(FilterHeaders(rs.s.client, rs.s, kPatOut), 0);
}

// The Match captures all 10000 bytes and the Replace doubles them to 20000; the stored value is
// cut one byte short of kHeaderValueMax.
TEST_F(HeaderFilterRun, LongExpansionsAreCutAtTheValueBuffer) {
    Load(Rec("X-A:", "\\1", "\\1\\1"));
    SetHeaders(rs.s.client.headers, {{"X-A", std::string(10000, 'v').c_str()}});
    (void)FilterHeaders(rs.s.client, rs.s, kPatOut); // checked
    EXPECT_EQ(rs.s.client.headers.first->value.length, kHeaderValueMax - 1);
}

// Nine records go in and six are kept: the two with a broken pattern, in Match or URL, and the one
// without a Key are dropped. Both copies of "Accept: b" stay, since a plain read does not weed out
// duplicates. URL keys come first, in upper or lower case, and the rest are sorted without regard
// to case, so "accept: a" precedes "Accept: b".
TEST(HeaderFilterRead, BuildsKeysFlagsAndTheListOrder) {
    test::HeaderFilters f;
    const std::string section =
        "## comment line\n"
        "In = TRUE\nOut = yes\nIn = FALSE\nKey = \"Referer: hide\"\nReplace = \"x\"\n\n"
        "Out = 1\nKey = \"accept: a\"\n\n"
        "Out = T\nKey = \"URL: first\"\n\n"
        "Out = T\nKey = \"Accept: b\"\n\n"
        "Out = T\nKey = \"url: second\"\n\n"
        "Out = T\nKey = \"Cookie\"\nMatch = \"(unclosed\"\n\n"
        "Out = T\nKey = \"Cookie\"\nURL = \"[bad\"\n\n"
        "Out = T\nMatch = \"no key\"\n\n"
        "Out = T\nKey = \"Accept: b\"\n"
        "[Patterns]\nName = x\n";
    TextStream s(section);
    EXPECT_EQ(ReadHeaderFilters(s.get(), 0, 0, f.list), 6);
    EXPECT_EQ(s.Rest(), "[Patterns]\nName = x\n"); // the next section is left for the dispatcher
    EXPECT_EQ(Keys(f.list), "URL: first|url: second|accept: a|Accept: b|Accept: b|Referer: hide");
    const Pattern* referer = f.list;
    while (referer->name != "Referer: hide")
        referer = referer->next;
    EXPECT_EQ(referer->header, "Referer");
    EXPECT_EQ(referer->flags, kPatIn | kPatOut); // a later false line clears nothing
    EXPECT_EQ(f.list->header, "URL");
    EXPECT_EQ(f.list->next->header, "url"); // only "URL" itself is the pseudo-header
}

// The second argument of Read turns merging on. Records that agree in header name, Match and
// Replace count as the same, so a Replace of z instead of y is enough to make "User-Agent: b" new.
TEST(HeaderFilterRead, MergingAddsOnlyNewFiltersAndMarksThem) {
    test::HeaderFilters f;
    const std::string section = Rec("User-Agent: a", "*x*", "y") + Rec("DNT:", nullptr, "1");
    EXPECT_EQ(f.Read(section), 2);
    EXPECT_EQ(f.list->flags & kPatNew, 0u);
    EXPECT_EQ(f.Read(section, 1), 0);
    // Key beyond the header name and the flags do not count; the texts compare without case.
    EXPECT_EQ(f.Read(Rec("user-agent: other", "*X*", "Y", "In"), 1), 0);
    EXPECT_EQ(f.Read(Rec("User-Agent: b", "*x*", "z"), 1, kPatNew | kPatEdited), 1);
    EXPECT_EQ(f.Count(), 3);
    const Pattern* added = f.list;
    while (added->name != "User-Agent: b")
        added = added->next;
    EXPECT_EQ(added->flags, kPatOut | kPatNew | kPatEdited);
}

// The records are loaded as X-A, X-A, URL, Via but written in list order, with both direction
// marks spelled out even when FALSE and lines for empty fields left out. Reading the section back
// and writing it again must give the same bytes.
TEST(HeaderFilterWrite, WritesTheSectionAndReadsItBack) {
    test::HeaderFilters f;
    f.Read(Rec("X-A: one", "a", "b") + Rec("X-A: one", "c") + Rec("URL: u", nullptr, "$SET(v=1)", "In") +
           "In = TRUE\nOut = TRUE\nKey = \"Via:\"\nURL = \"*.org/*\"\n\n");
    const std::string text = Written([&](std::FILE* out) { WriteHeaderFilters(out, f.list); });
    EXPECT_EQ(text, "[HTTP headers]\n"
                    "In = TRUE\nOut = FALSE\nKey = \"URL: u\"\nReplace = \"$SET(v=1)\"\n\n"
                    "In = TRUE\nOut = TRUE\nKey = \"Via:\"\nURL = \"*.org/*\"\n\n"
                    "In = FALSE\nOut = TRUE\nKey = \"X-A: one\"\nMatch = \"a\"\nReplace = \"b\"\n\n"
                    "In = FALSE\nOut = TRUE\nKey = \"X-A: one\"\nMatch = \"c\"\n\n"
                    "\n");
    test::HeaderFilters back;
    TextStream s(text);
    char line[64];
    ASSERT_TRUE(std::fgets(line, sizeof line, s.get())); // the dispatcher reads the section line
    EXPECT_EQ(ReadHeaderFilters(s.get(), 0, 0, back.list), 4);
    // Equal keys come back in the order they act in.
    const Pattern* x = back.list->next->next;
    EXPECT_EQ(x->match, "a");
    EXPECT_EQ(x->next->match, "c");
    EXPECT_EQ(Written([&](std::FILE* out) { WriteHeaderFilters(out, back.list); }), text);
}

} // namespace
} // namespace sievo
