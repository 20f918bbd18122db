#pragma once
// The match test: one filter tried on a sample text the way the proxy would run it, on a fake
// request, so that URL escapes, variables and most $COMMANDS behave as on a real page. The
// match test window and `sievomat --match-test` both fill MatchTestFields and show the text
// of MatchTestRun, so the two cannot disagree.

#include <string>
#include <string_view>

namespace sievo {

inline constexpr int kMatchTestOutput = 32768;      // result area; output stops at 32767 bytes
inline constexpr int kMatchTestFixedLimit = 32768;  // a match's reach without a bounds field
inline constexpr int kWebFilterDefaultLimit = 4096; // the web filter editor's limit field default
inline constexpr int kProfileRepetitions = 1000;
inline constexpr int kProfileTimeLimitMs = 6000; // checked after every kProfileCheckEvery runs
inline constexpr int kProfileCheckEvery = 8;

inline constexpr const char* kMatchTestNoMatch = "[No Match]";
inline constexpr const char* kMatchTestMatched = "[Match Successful]";
inline constexpr const char* kMatchTestSampleHint = "<enter test HTML here>";
inline constexpr const char* kMatchTestResultHint = "<results will appear here>";
inline constexpr const char* kMatchTestErrorTitle = "Syntax Error";
inline constexpr const char* kMatchTestErrorText =
    "Filter Test Failed!\nError matching expression\nCheck for mis-matched [] or ()";
// The fake request every run works on.
inline constexpr const char* kMatchTestRequestLine =
    "GET http://www.sample.invalid/news/2003/june/report.cgi?latest HTTP/1.1\r\n";

// The window's fields. A field the editor does not have is absent (has_... false); an
// editor field that is present but empty is present with an empty text.
struct MatchTestFields {
    std::string expression;
    bool has_replacement = false;
    std::string replacement;
    bool has_bounds = false; // a bounds field: a web filter test
    std::string bounds;
    int limit = kWebFilterDefaultLimit; // the web filter editor's limit; used with a bounds field
    bool profile = false;               // Profile instead of Test
};

enum class MatchTestOutcome {
    Shown,           // text is the result field's new contents
    NoExpression,    // the expression field is empty: the window closes
    ExpressionError, // the expression does not compile: error box, focus to its field
    BoundsError,     // the bounds do not compile: error box, focus to the bounds field
    NoSample,        // no sample text: nothing runs, the result field keeps its text
};

struct MatchTestResult {
    MatchTestOutcome outcome = MatchTestOutcome::Shown;
    std::string text;
    int matches = 0;     // successful matches over all repetitions
    int repetitions = 0; // walks made
    double elapsed_ms = 0;
};

// Prepares and runs one Test (or Profile) of the fields over the sample. run_number is the
// window's run count after this run; it serves as the fake request's ConnId.
MatchTestResult MatchTestRun(const MatchTestFields& fields, std::string_view sample, int run_number);

} // namespace sievo
