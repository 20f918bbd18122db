#pragma once
// `sievomat --list-test LIST`: reads "URL<TAB>SOURCE-URL<TAB>TYPE" lines from standard input
// and prints for each "block <filter>", "exception <filter>" (a filter matched, an exception
// let it through) or "allow". LIST is a blocklist file of either format.

#include <cstdio>
#include <span>
#include <string>

namespace sievo {

inline constexpr const char* kListTestUsage = "LIST  (lines URL<TAB>SOURCE-URL<TAB>TYPE on stdin)";

// Runs the lines of in through the loaded list of that index, writing verdicts to out. The
// number of lines answered.
int RunListTest(int list, std::FILE* in, std::FILE* out);

// The tool command: 0 after a run, 1 when the list cannot be read, 2 for bad usage.
int ListTestTool(std::span<const std::string> args);

} // namespace sievo
