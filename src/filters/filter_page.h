#pragma once
// The web page filtering engine: runs the web filters over a reply body while it streams from
// the server to the browser, keeping only a window of the text in one of two buffers.

#include "filters/pattern.h"

namespace sievo {

struct Conn;
struct MatchState;
struct Stage;

// Size of each of the two buffers a run starts with.
inline constexpr int kPageBufferSize = 32768;
// A buffer that must hold a filter's Limit grows to the Limit plus this.
inline constexpr int kPageBufferSpare = 4096;
// Unmatched text is written once more than this many bytes are pending.
inline constexpr int kPendingWrite = 128;
// How far the scan asks for more input when fewer than two bytes remain.
inline constexpr int kScanLookahead = 80;
// Limits beyond this are taken as this (and negative ones as 0), so that a stray value in a
// configuration file cannot ask for an absurd buffer.
inline constexpr int kScanLimitMax = 1 << 20;
// Replacement text in front of the scan that a Multi filter may have filtered again; a
// replacement that would make more goes out as it is.
inline constexpr int kMultiTextMax = 32768;
// Content kind that gets the <start> and <end> replacements (HTML, multipart replace).
inline constexpr int kKindPage = 2;

// Room of one filter trace line ("VMatch 12: name").
inline constexpr int kWebLogLine = 160;

// A filter attempt that ran out of matcher steps (ConnId, filter name); once per filter and page.
inline constexpr const char* kOverBudgetLine =
    "R%d: filter \"%s\" needed too many steps at one place and was skipped there";

inline constexpr const char* kNoFilterMemory = "RNo memory for filtering buffers!!!";

// Filters the rest of remote's body onto browser with the filters of list. 1 when the engine
// handled the page (filtered, relayed because no filter applied, or stopped by a kill or a
// failed write), 0 when it could not get its buffers and relayed the page unchanged (-1 when
// a write of that failed).
[[nodiscard]] int FilterPage(Conn& remote, Conn& browser, Pattern* list);

// The steps of FilterPage, on a state with input, output and buffers set up.
// Runs the <start> replacements (HTML pages only) and appends the other filters that apply to
// the page to st.active, in list order.
void SelectWebFilters(MatchState& st, Pattern* list);
// The scan loop; ends when the input is exhausted, a write failed or a filter killed the page.
void ScanPage(MatchState& st);
// The <end> replacements (HTML pages only, not after a failed write).
void WriteEndReplacements(MatchState& st, Pattern* list);

// Output the scan holds back while the input has more without waiting (see
// filter_page_gather.cpp).
inline constexpr int kGatherSize = 65536;
// Puts the gathering stage on browser's chain and watches remote's reads for the run: before
// one that would block, the stage's text is written and the chain flushed. nullptr when it
// cannot be had or the page goes to the source view (then the output goes straight on).
[[nodiscard]] Stage* PushOutputGather(Conn& browser, Conn& remote);
// Whether the next read of the input is sure not to wait (bytes buffered or on its socket).
[[nodiscard]] bool InputAtHand(Conn& in);
// Writes what the stage holds to the stages below, takes it off the chain and ends the watch.
// False when that write, or one the stage made before a read, failed.
[[nodiscard]] bool PopOutputGather(Stage* st);

// The source view's markup writer: writes markup into the page unescaped and chooses how the
// text after it is escaped (colour 1: coloured, 0: plain). The write result, 0 when conn has
// no source view. The content stages fill it; without it highlighting stops the run.
using SourceMarkupFn = int (*)(Conn& conn, const char* markup, int colour);
extern SourceMarkupFn gSourceMarkup;

// Writes the highlighting marks of a match of n bytes at text for filter f (the replacement
// follows them). False when a write failed.
[[nodiscard]] bool WriteMatchMarks(MatchState& st, const Pattern& f, const char* text, int n);

} // namespace sievo
