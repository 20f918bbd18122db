#pragma once
// `sievomat --match-test EXPR [--replace TEXT] [--bounds EXPR | --web] [--limit N] [--profile]`:
// the match test window's run on the sample text read from standard input, printing exactly
// what the window's result field would show.

#include <span>
#include <string>

namespace sievo {

inline constexpr const char* kMatchTestUsage =
    "EXPR [--replace TEXT] [--bounds EXPR | --web] [--limit N] [--profile]  (sample on stdin)";

// The tool command: 0 after a run, 1 for a syntax error in the expression or the bounds, 2 for
// bad usage.
int MatchTestTool(std::span<const std::string> args);

} // namespace sievo
