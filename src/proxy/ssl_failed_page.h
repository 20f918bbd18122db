#pragma once
// The page a browser gets when the proxy could not make a secure connection to the site: the
// host and each reason the site's certificate was refused.

#include <string>
#include <vector>

namespace sievo {

struct Conn;

// Bound of one HTML-escaped reason.
inline constexpr int kSslReasonMax = 600;

// The error page snippet for the reasons (escaped here), with "%s" left for the host.
std::string SslFailedSnippet(const std::vector<std::string>& reasons);

// "502 Cannot Connect" with that page. Returns 1.
int SendSslFailedPage(Conn& browser, const char* host, const std::vector<std::string>& reasons);

} // namespace sievo
