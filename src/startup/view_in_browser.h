#pragma once

#include <string>

namespace sievo {

// The URL that shows a local file through the proxy's "file" URL command:
// "http://" UCPrefix "file//" and the path in file-URL form (/home/u/a b.htm gives
// http://file//home/u/a%20b.htm).
std::string LocalFileViewUrl(const std::string& path, const std::string& uc_prefix);

// Opens the file in the browser through the proxy. Returns what the desktop answered.
[[nodiscard]] int ViewInBrowser(const std::string& path);

} // namespace sievo
