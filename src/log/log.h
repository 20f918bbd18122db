// The message log: colour-tagged lines, five categories, pause, reset and copy.
//
// A line is a text whose first byte is its colour letter (R W w G Y C V B, anything else shows
// white); the letter is never shown or copied. The log is "open" while a sink (a log window, or
// the stderr sink) is attached; while it is closed or paused nothing is kept.
//
// Posters that want a block of lines kept together hold LockTable[2] (LockEnter(kLockLog))
// around the block, and must not wait for the UI thread while they hold it. The log's own bookkeeping uses an
// inner lock that is never held while waiting for another thread, so the UI thread can open, close, reset and
// copy without ever waiting for LockTable[2].
#pragma once

#include "text/text_buf.h"

#include <cstdint>
#include <span>

namespace sievo {

constexpr int kLogMaxLines = 2000;

// Flag word bits.
constexpr uint32_t kLogPaused = 0x01;
constexpr uint32_t kLogCategoryBits = 0x3E; // categories 1..5 are bits 1..5
constexpr uint32_t kLogInitialMask = 0x06;  // "HTML filters" and "HTTP headers"
constexpr int kLogCategoryCount = 5;

// Categories for LogWants.
constexpr int kLogAny = 0;         // true whenever the log is open
constexpr int kLogHtmlFilters = 1; // web page filter and blocklist traces
constexpr int kLogHttpHeaders = 2; // header blocks, proxy used, redirects, CONNECT replies
constexpr int kLogPostedData = 3;  // posted request data
constexpr int kLogMiscInfo = 4;    // pool, reuse, library loading
constexpr int kLogLocalFiles = 5;  // header blocks of local file and info page requests

// Fixed lines.
constexpr const char* kLogOpenLine = "WNew Message Log Window....";
constexpr const char* kLogResetLine = "W*** Log Reset ***";
constexpr const char* kLogCaptureStatus = "Capture";
constexpr const char* kLogPausedStatus = "Paused...";

// What shows the log. Every call is made with the log's inner lock held and in line order, so an
// implementation must not wait for another thread (a window queues the change to its UI thread
// and reads the lines back with LogLineCount / LogLineRead).
class LogSink {
public:
    virtual ~LogSink() = default;
    // A line was appended; when dropped_oldest is set the first line was removed before.
    virtual void LogLineAdded(const char* line, bool dropped_oldest) = 0;
    // The log was emptied (reset); the reset line follows as LogLineAdded.
    virtual void LogCleared() {}
    // Status bar text: part 0 "Capture" / "Paused...", part 1 the connection count.
    virtual void LogStatus(int part, const char* text) {
        (void)part;
        (void)text;
    }
};

// Appends one line (copied). Returns 1 when it was kept, 0 when the log is closed or paused.
// Any thread.
int LogPost(const char* line);
// 0 while the log is closed; for n = 1..5 the category's bit; any other n gives 1.
int LogWants(int n);

// Attaches the sink that shows the log (one at a time) and posts kLogOpenLine. The categories
// start from the saved mask, the log is not paused. Returns 1, or 0 when sink is absent. When a
// sink is already attached nothing changes and 1 is returned.
[[nodiscard]] int LogOpen(LogSink* sink);
// Detaches the sink (no call reaches it after this returns), keeps the categories for the next
// open and drops the lines.
void LogClose();
// The attached sink, or nullptr.
LogSink* LogCurrentSink();
// Asks the desktop to open the log and waits for it; then waits until the UI thread has worked
// through what was queued before. Never call it while holding LockTable[2].
void LogOpenWait();

// Flips the pause bit and shows "Capture" / "Paused..."; returns the new pause state (1 paused),
// -1 when the log is closed.
[[nodiscard]] int LogPause();
// Empties the log and adds kLogResetLine (also while paused). 0 when the log is closed.
int LogReset();
// Status bar text (part 1); 0 when the log is closed.
int LogSetStatus(const char* text);

// The flag word: pause bit and category bits (the saved mask while closed).
uint32_t LogFlags();
// Switches category n (1..5) on or off; while closed it changes the saved mask. 1, or 0 for a bad n.
[[nodiscard]] int LogSetCategory(int n, bool on);
// Flips category n; returns the new state (1 on, 0 off), -1 for a bad n.
[[nodiscard]] int LogToggleCategory(int n);

// Number of lines held now.
int LogLineCount();
// Replaces out's text by line i (with its letter; out keeps its limit, TextSet). 1, or 0 when i
// is out of range or out cannot take it.
[[nodiscard]] int LogLineRead(int i, TextBuf* out);

// Puts the lines at these indexes (taken in list order, each once) on the clipboard without
// their letters, each followed by a newline. With no index (or none valid) the clipboard is left
// unchanged. Returns the number of lines copied.
int LogCopy(std::span<const int> indexes);
// LogCopy of every line.
int LogCopyAll();

// The process starts with a closed log, the initial mask and no lines (for tests).
void LogResetForTest();

} // namespace sievo
