#pragma once
// The "load" URL command: the browser asks for a configuration file to be loaded
// ("http://load//path.cfg" or "http://load//path.cfg?return-url") and gets the outcome.

namespace sievo {

struct Session;

// Longest configuration file path a "load" command takes; longer ones are cut.
inline constexpr int kLoadPathMax = 1023;

// Loads the configuration file that text names (it runs to the first blank or "?"; a "?"
// starts the return URL) and answers the browser: a 302 to the return URL, or a 500 page
// telling the outcome. 1 when loaded; 0 when not, and for an empty path, which gets no reply.
[[nodiscard]] int LoadConfigByUrl(Session& s, const char* text);

} // namespace sievo
