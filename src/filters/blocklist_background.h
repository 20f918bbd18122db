#pragma once
// Reading a list's file beside the requests: the new entries are built in a record of their
// own on a thread of their own, and put in place of the old ones in one exchange at the next
// moment when no request is served. Lines appended meanwhile are kept to be added again.

#include "filters/blocklist.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace sievo {

// Files smaller than this are read while the first request after an idle time waits: a few
// milliseconds, and that request sees the change.
inline constexpr int64_t kForegroundListBytes = 256 * 1024;

struct BlockListLoad {
    std::string path;
    int64_t time = 0;                 // the file's last-write time when the reading started
    long limit = 0;                   // its size then; what is appended later comes from the journal
    std::vector<std::string> journal; // lines appended since the start (under LockTable[7])
    BlockList fresh;                  // what the reading built; after the exchange, the old entries
    bool ok = false;
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::thread thread;
};

// Starts reading the list's file in the background unless a reading runs already. The gate
// held. False when the file's time cannot be read.
bool StartBlockListLoad(BlockList& list);
// Waits for every reading running to end (without putting any in place). The gate held.
void WaitForBlockListLoads();
// Puts every finished reading in place. The gate held and no request served.
void PlaceFinishedBlockListLoads();

} // namespace sievo
