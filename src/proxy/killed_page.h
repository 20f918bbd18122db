#pragma once
// The page that stands in for a killed request. It says what killed it and which URL, with a
// link that fetches the same URL once without filtering. The notes live here, by number, so
// that the page's own URL carries nothing a link from elsewhere could put on it.

#include <string>
#include <string_view>

namespace sievo {

// The pseudo-host's path of a killed page; the note's number follows.
inline constexpr char kKilledPagePath[] = "/.killed/";
// Notes kept; an older number gives the plain killed page.
inline constexpr int kKillNotesKept = 64;

// Keeps what killed `url` and returns the note's number (1 and up).
int KillNoteAdd(std::string_view by, std::string_view url);

// The page's HTML for the note the path after kKilledPagePath names; empty for an unknown one.
std::string KilledPageHtml(std::string_view number);

// The URL that fetches `url` once without filtering: the "bypass" command in front of its host
// ("http://bypass..www.example.com/ad.js"), after the URL command prefix when one is set.
std::string BypassUrl(std::string_view url, std::string_view prefix);

// A descriptor to read the killed page of `path` (which starts with kKilledPagePath) from, or -1.
int OpenKilledPage(std::string_view path);

} // namespace sievo
