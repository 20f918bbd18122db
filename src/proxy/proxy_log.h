#pragma once
// Formatted lines for the message log. Callers ask LogWants first where a category decides.

namespace sievo {

// Longest formatted line; longer ones are cut.
inline constexpr int kProxyLogLine = 1024;

// Formats and posts one line (its first character is the colour letter). LogPost's result.
int LogLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace sievo
