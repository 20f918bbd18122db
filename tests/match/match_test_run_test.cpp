// The match test run: header and web filter tests over a sample, bounds and limits, the
// replacement, profiling, and the outcomes that close the window.

#include "support/recording_ui.h"

#include "match/match_test.h"

#include <gtest/gtest.h>

#include <string>

namespace sievo {
namespace {

// Sets neither a replacement nor bounds; a case that wants a replacement adds it to the result, as
// header_replace does.
MatchTestFields Header(const char* expr) {
    MatchTestFields f;
    f.expression = expr;
    return f;
}

// A null replacement means the field is absent, while "" means it is present and empty. Over
// "abcb" with the expression b, the first gives just the success message and the second removes
// both matches, leaving "ac". Bounds count as present even when empty.
MatchTestFields Web(const char* expr, const char* replacement, const char* bounds = "", int limit = 4096) {
    MatchTestFields f;
    f.expression = expr;
    f.has_replacement = replacement != nullptr;
    f.replacement = replacement ? replacement : "";
    f.has_bounds = true;
    f.bounds = bounds;
    f.limit = limit;
    return f;
}

struct RunCase {
    const char* name;
    MatchTestFields fields;
    const char* sample;
    const char* shown;
};

// In the limit cases a*z needs four bytes of "abcz", so a limit of 3 fails and 4 succeeds. An
// empty match consumes nothing: "^z" with "-" matches before each of the three characters of "abc"
// and gives "-a-b-c", with no dash at the end. After a kill the rest of the sample is not copied,
// so "abcb" ends as "aX".
TEST(MatchTestRun, WhatTheResultFieldShows) {
    MatchTestFields header_replace = Header("abc");
    header_replace.has_replacement = true;
    header_replace.replacement = "new \\h";
    const RunCase cases[] = {
        {"header match at the start", Header("abc"), "abcdef", "[Match Successful]"},
        {"header tries the first position only", Header("def"), "abcdef", "[No Match]"},
        {"header replacement replaces the value", header_replace, "abcdef", "new www.sample.invalid"},
        {"web replacement at every match", Web("b", "X"), "abcb", "aXcX"},
        {"web without a replacement field", Web("b", nullptr), "abcb", "[Match Successful]"},
        {"empty replacement removes", Web("b", ""), "abcb", "ac"},
        {"empty match everywhere, empty replacement", Web("^z", ""), "abc", "abc"},
        {"empty match everywhere, replacement", Web("^z", "-"), "abc", "-a-b-c"},
        {"match must end at the bounds' end", Web("<a*", "[A]", "<a*>"), "x<a b>y", "x[A]y"},
        {"match short of the bounds' end", Web("<a", "[A]", "<a*>"), "x<a b>y", "[No Match]"},
        {"limit cuts the reach", Web("a*z", "Z", "", 3), "abcz", "[No Match]"},
        {"limit just long enough", Web("a*z", "Z", "", 4), "abcz", "Z"},
        {"stop ends the tries, the rest is copied", Web("a$STOP()", "X"), "aaa", "Xaa"},
        {"kill ends the walk", Web("b", "X\\k"), "abcb", "aX"},
        {"the fake request is an HTML page", Web("$TYPE(htm)b", "B"), "ab", "aB"},
        {"variables live through the run", Web("(?)\\1$SET(v=\\1)", "$GET(v)$GET(v)"), "xy", "xxyy"},
    };
    for (const auto& c : cases) {
        MatchTestResult r = MatchTestRun(c.fields, c.sample, 1);
        EXPECT_EQ(r.outcome, MatchTestOutcome::Shown) << c.name;
        EXPECT_EQ(r.text, c.shown) << c.name;
    }
}

// Each call has a single thing wrong, so these cases fix no order between the checks.
TEST(MatchTestRun, OutcomesThatShowNothing) {
    EXPECT_EQ(MatchTestRun(Header(""), "x", 1).outcome, MatchTestOutcome::NoExpression);
    EXPECT_EQ(MatchTestRun(Header("(a"), "x", 1).outcome, MatchTestOutcome::ExpressionError);
    EXPECT_EQ(MatchTestRun(Web("a", "", "[x"), "x", 1).outcome, MatchTestOutcome::BoundsError);
    EXPECT_EQ(MatchTestRun(Header("a"), "", 1).outcome, MatchTestOutcome::NoSample);
}

TEST(MatchTestRun, ProfileAveragesOverTheRepetitions) {
    MatchTestFields f = Web("^z", "");
    f.profile = true;
    MatchTestResult r = MatchTestRun(f, "abc", 1);
    EXPECT_EQ(r.repetitions, kProfileRepetitions);
    // The total covers every repetition, three empty matches in each, while the text below shows
    // the 3 of a single walk.
    EXPECT_EQ(r.matches, 3 * kProfileRepetitions);
    EXPECT_EQ(r.text.rfind(
                  "Profile Results...\r\n\r\nSample Text: 3 bytes\r\nSuccessful Matches: 3\r\nAvg time: ", 0),
              0u)
        << r.text;
    // The measured time varies from run to run, so only the text before it and these last 17
    // characters are compared.
    EXPECT_EQ(r.text.substr(r.text.size() - 17), " (milliseconds)\r\n");
}

TEST(MatchTestRun, ProfileStopsAfterACommandWithAnEffect) {
    test::RecordingUi ui;
    test::UiScope scope(&ui);
    // The alert is part of the expression, so it fires at each of the three matches. A second
    // repetition would bring the boxes to six.
    MatchTestFields f = Web("a$ALERT(hello)", "A");
    f.profile = true;
    MatchTestResult r = MatchTestRun(f, "aaa", 1);
    EXPECT_EQ(r.repetitions, 1);
    EXPECT_EQ(ui.Boxes().size(), 3u); // one walk over the three positions
}

// The third argument comes back as the text of $DTM(c), and it also decides $CON(2,2), which
// accepts 5 and refuses 6.
TEST(MatchTestRun, RunNumberIsTheConnId) {
    EXPECT_EQ(MatchTestRun(Web("x", "$DTM(c)"), "x", 5).text, "5");
    EXPECT_EQ(MatchTestRun(Web("x$CON(2,2)", "odd"), "x", 5).text, "odd");
    EXPECT_EQ(MatchTestRun(Web("x$CON(2,2)", "odd"), "x", 6).text, "[No Match]");
}

TEST(MatchTestRun, OutputStopsAtTheArea) {
    // Each input byte becomes two, so the output would be more than twice the area. The text stops
    // one byte short of the area's size.
    std::string sample(kMatchTestOutput + 100, 'a');
    MatchTestResult r = MatchTestRun(Web("a", "bb"), sample, 1);
    EXPECT_EQ(r.text.size(), static_cast<size_t>(kMatchTestOutput - 1));
    EXPECT_EQ(r.text.find_first_not_of('b'), std::string::npos);
}

} // namespace
} // namespace sievo
