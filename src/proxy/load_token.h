#pragma once
// The secret that lets a "load" command through: a web page can make the browser ask for a
// load URL, but it cannot read the proxy's own pages, which alone carry the secret. It is
// made once per run and never written to the log.

#include <string>
#include <string_view>

namespace sievo {

// Name of the form field that carries the secret in the body of a load request.
inline constexpr char kLoadTokenField[] = "key";
// Random bytes in the secret (it is written as twice as many hex digits).
inline constexpr int kLoadTokenBytes = 16;

// The secret as lower-case hex; empty when no random bytes could be had (then no load is
// ever let through).
const std::string& LoadToken();

// True when given is the secret; the comparison takes the same time wherever they differ.
bool LoadTokenMatches(std::string_view given);

} // namespace sievo
