/*
 * Keeps the newest log lines in memory and tells one attached sink about added lines, resets and
 * status texts. A posted line passes unlocked checks for sink and pause, then takes the block lock
 * and, inside it, the inner lock, under which it is stored and shown. Opening, closing, reset and
 * copying take only the inner lock. The category bits live in flags while a sink is attached and
 * in saved_mask otherwise; LogOpen and LogClose carry them across.
 */
#include "log/log.h"

#include "log/clip_stream.h"
#include "log/log_lock.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace sievo {

namespace {

struct LogState {
    // Read without a lock: a stale value only keeps or skips one more line.
    std::atomic<LogSink*> sink{nullptr};
    std::atomic<uint32_t> flags{0};
    std::atomic<uint32_t> saved_mask{kLogInitialMask};

    // Guards lines and every call into the sink. Never held while waiting for another thread.
    std::mutex inner;
    std::deque<std::string> lines;
};

LogState& State() {
    static LogState* s = new LogState; // never destroyed: threads may post during exit
    return *s;
}

// Appends under the inner lock; the caller checked that a sink is attached.
int AddLine(LogState& s, const char* line) {
    std::lock_guard<std::mutex> g(s.inner);
    LogSink* sink = s.sink.load();
    // Checked again under the lock, because LogClose may have detached the sink since the caller
    // looked.
    if (!sink) return 0;
    bool dropped = false;
    // With 2000 lines held, the oldest goes before the new one comes in, so every remaining index
    // moves down by one.
    if (s.lines.size() >= static_cast<size_t>(kLogMaxLines)) {
        s.lines.pop_front();
        dropped = true;
    }
    s.lines.emplace_back(line);
    sink->LogLineAdded(s.lines.back().c_str(), dropped);
    return 1;
}

bool ValidCategory(int n) {
    return n >= 1 && n <= kLogCategoryCount;
}

} // namespace

int LogPost(const char* line) {
    LogState& s = State();
    if (!line || !s.sink.load() || (s.flags.load() & kLogPaused)) return 0;
    // Waits while another thread holds the block lock around its lines. Taken before the inner
    // lock, so that one is not held during the wait.
    LogBlockHold block(kLogBlockLock);
    return AddLine(s, line);
}

int LogWants(int n) {
    LogState& s = State();
    if (!s.sink.load()) return 0;
    // Category n is bit n: with flags 0x06, n = 2 tests 0x04 and gives 1, n = 3 tests 0x08 and
    // gives 0. The pause bit is not looked at.
    if (ValidCategory(n)) return (s.flags.load() & (1u << n)) ? 1 : 0;
    return 1;
}

int LogOpen(LogSink* sink) {
    if (!sink) return 0;
    LogState& s = State();
    {
        std::lock_guard<std::mutex> g(s.inner);
        if (s.sink.load()) return 1;
        s.lines.clear();
        // Stored before the sink, so a thread that sees the new sink also sees its categories. The
        // mask leaves the pause bit clear.
        s.flags.store(s.saved_mask.load() & kLogCategoryBits);
        s.sink.store(sink);
        sink->LogStatus(0, kLogCaptureStatus);
    }
    AddLine(s, kLogOpenLine);
    return 1;
}

void LogClose() {
    LogState& s = State();
    std::lock_guard<std::mutex> g(s.inner);
    if (!s.sink.load()) return;
    s.sink.store(nullptr);
    // Must come before flags is zeroed, or the categories would be lost; the pause bit is not
    // kept.
    s.saved_mask.store(s.flags.load() & kLogCategoryBits);
    s.flags.store(0);
    s.lines.clear();
}

LogSink* LogCurrentSink() {
    return State().sink.load();
}

int LogPause() {
    LogState& s = State();
    std::lock_guard<std::mutex> g(s.inner);
    LogSink* sink = s.sink.load();
    if (!sink) return -1;
    // fetch_xor returns the old word, so the second xor gives the new one: 0x06 becomes 0x07,
    // paused.
    uint32_t f = s.flags.fetch_xor(kLogPaused) ^ kLogPaused;
    bool paused = f & kLogPaused;
    sink->LogStatus(0, paused ? kLogPausedStatus : kLogCaptureStatus);
    return paused ? 1 : 0;
}

int LogReset() {
    LogState& s = State();
    std::lock_guard<std::mutex> g(s.inner);
    LogSink* sink = s.sink.load();
    if (!sink) return 0;
    s.lines.clear();
    sink->LogCleared();
    s.lines.emplace_back(kLogResetLine);
    sink->LogLineAdded(s.lines.back().c_str(), false);
    return 1;
}

int LogSetStatus(const char* text) {
    LogState& s = State();
    std::lock_guard<std::mutex> g(s.inner);
    LogSink* sink = s.sink.load();
    if (!sink) return 0;
    sink->LogStatus(1, text ? text : "");
    return 1;
}

uint32_t LogFlags() {
    LogState& s = State();
    std::lock_guard<std::mutex> g(s.inner);
    return s.sink.load() ? s.flags.load() : s.saved_mask.load();
}

int LogSetCategory(int n, bool on) {
    if (!ValidCategory(n)) return 0;
    LogState& s = State();
    std::lock_guard<std::mutex> g(s.inner);
    std::atomic<uint32_t>& word = s.sink.load() ? s.flags : s.saved_mask;
    if (on)
        word.fetch_or(1u << n);
    else
        word.fetch_and(~(1u << n));
    return 1;
}

int LogToggleCategory(int n) {
    if (!ValidCategory(n)) return -1;
    LogState& s = State();
    std::lock_guard<std::mutex> g(s.inner);
    std::atomic<uint32_t>& word = s.sink.load() ? s.flags : s.saved_mask;
    // The old bit decides: if it was set, the category is now off and the result is 0.
    return (word.fetch_xor(1u << n) & (1u << n)) ? 0 : 1;
}

int LogLineCount() {
    LogState& s = State();
    std::lock_guard<std::mutex> g(s.inner);
    return static_cast<int>(s.lines.size());
}

int LogLineRead(int i, TextBuf* out) {
    if (!out) return 0;
    LogState& s = State();
    std::lock_guard<std::mutex> g(s.inner);
    if (i < 0 || static_cast<size_t>(i) >= s.lines.size()) return 0;
    return TextSet(out, s.lines[i].c_str());
}

int LogCopy(std::span<const int> indexes) {
    std::vector<int> order(indexes.begin(), indexes.end());
    // Sorting and removing repeats gives list order: 5, 2, 5 becomes 2, 5.
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    std::vector<std::string> picked;
    {
        LogState& s = State();
        std::lock_guard<std::mutex> g(s.inner);
        for (int i : order) {
            if (i >= 0 && static_cast<size_t>(i) < s.lines.size()) picked.push_back(s.lines[i]);
        }
    }
    if (picked.empty()) return 0;
    // The clipboard may live on the UI thread: write it with no log lock held.
    ClipStream out(ClipOpen(kClipWrite));
    if (!out) return 0;
    for (const std::string& line : picked) {
        // Skips the colour letter; a line with nothing after it still gives an empty line.
        if (line.size() > 1) std::fwrite(line.data() + 1, 1, line.size() - 1, out.get());
        std::fputc('\n', out.get());
    }
    return static_cast<int>(picked.size());
}

int LogCopyAll() {
    // The lock is released after counting, so LogCopy's range check drops indexes that a reset has
    // since made invalid.
    int n = LogLineCount();
    std::vector<int> all(n);
    for (int i = 0; i < n; ++i)
        all[i] = i;
    return LogCopy(all);
}

void LogResetForTest() {
    LogClose();
    LogState& s = State();
    std::lock_guard<std::mutex> g(s.inner);
    // Set after LogClose, which may have saved the open log's categories here.
    s.saved_mask.store(kLogInitialMask);
}

} // namespace sievo
