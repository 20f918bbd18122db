#pragma once
// The "load" URL command: the browser asks for a configuration file to be loaded
// ("http://load//path.cfg" or "http://load//path.cfg?return-url") and gets the outcome. Only
// a request that carries the load secret in its form body loads; any other is sent to a page
// that asks the user to confirm, whose button sends the secret.

namespace sievo {

struct Session;

// Longest configuration file path a "load" command takes; longer ones are cut.
inline constexpr int kLoadPathMax = 1023;
// Largest form body read for the load secret.
inline constexpr int kLoadBodyMax = 512;

// Loads the configuration file that text names (it runs to the first blank or "?"; a "?"
// starts the return URL) and answers the browser: a 302 to the return URL, or a 500 page
// telling the outcome, or a 302 to the confirmation page when the secret is missing. 1 when
// loaded; 0 when not, and for an empty path, which gets no reply.
[[nodiscard]] int LoadConfigByUrl(Session& s, const char* text);

} // namespace sievo
