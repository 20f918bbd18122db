#pragma once
// `sievomat --match-test EXPR [--replace TEXT] [--bounds EXPR | --web] [--limit N] [--profile]
// [--config FILE]`: the match test window's run on the sample text read from standard input,
// printing exactly what the window's result field would show. The blocklists that $LST
// consults are those of the program folder's default.cfg, or of FILE.

#include <span>
#include <string>

namespace sievo {

inline constexpr const char* kMatchTestUsage =
    "EXPR [--replace TEXT] [--bounds EXPR | --web] [--limit N] [--profile] [--config FILE]"
    "  (sample on stdin)";

// The tool command: 0 after a run, 1 for a syntax error in the expression or the bounds, 2 for
// bad usage.
[[nodiscard]] int MatchTestTool(std::span<const std::string> args);

} // namespace sievo
