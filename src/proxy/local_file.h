#pragma once
// Replies the proxy makes itself from the program's html folder (the local pseudo-host): the
// error page's logo and style sheet, the killed page and picture. Serves until the full local
// file and info page operations are installed in gProxyHooks.

#include <string>

namespace sievo {

struct ConnOps;
struct Session;

// Longest name inside the html folder.
inline constexpr int kHtmlNameMax = 255;

// Local file operations for html folder requests; other local files get the 400 page.
extern const ConnOps LocalFileFallbackOps;

// The info page when one is installed, else the 400 page. Returns 0 (the request ends).
int ServeInfoPageOrFallback(Session &s);

// The media type of a file name from the system's table (/etc/mime.types); a name without an
// extension is "text/html", one with an unknown extension "text/plain".
std::string LocalContentType(const std::string &name);

} // namespace sievo
