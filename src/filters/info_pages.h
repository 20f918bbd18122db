#pragma once
// The internal info pages under "/.pinfo/" on the local pseudo-host: a summary with the
// connection counts, the recent URL list, the blocklists and one blocklist's entries with
// their statistics.

#include <string_view>

namespace sievo {

struct Session;
struct TextBuf;

inline constexpr char kInfoPrefix[] = "/.pinfo/";
// Bound of the HTML-escaped URL of a recent URL row.
inline constexpr int kInfoUrlShown = 512;

// Writes the page the path after "/.pinfo/" chooses and returns 0: the request ends, the page
// says "Connection: close".
int ServeInfoPage(Session& s);
// Lets the request cycle serve them (gProxyHooks.ServeInfoPage).
void InstallInfoPages();

// The bodies of the pages (between the page head and its end), appended to out. The pages
// that can fail return 0 and then leave out as it was; the summary is the fallback.
void InfoSummary(TextBuf* out);
[[nodiscard]] int InfoRecentUrls(TextBuf* out);
[[nodiscard]] int InfoBlockLists(TextBuf* out);
[[nodiscard]] int InfoBlockList(TextBuf* out, std::string_view name);

} // namespace sievo
