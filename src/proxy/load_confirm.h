#pragma once
// The page on the local pseudo-host that asks the user to confirm a configuration load that
// came without the load secret. Its button posts the secret to the load URL; no other site
// can read the page (it is an info page, answered only for the proxy's own host names) or
// frame it.

#include <string>

namespace sievo {

struct Session;

// The page's path on the pseudo-host, and the part of it after the info pages' "/.pinfo/".
inline constexpr char kLoadConfirmPage[] = "/.pinfo/load";
inline constexpr char kLoadConfirmPath[] = "load";

// The page's address for a rooted file name and an optional return URL.
std::string LoadConfirmUrl(const std::string& file, const std::string& back);

// Writes the page for the request's query ("?" file, optionally "?" return URL). 0 when the
// query names no rooted file (nothing is written then), else 1.
int ServeLoadConfirm(Session& s);

} // namespace sievo
