// Lists read beside the requests: a changed file is read into a record of its own while the
// requests go on with the old entries; the next time no request is served, the new entries
// take the old ones' place in one exchange, with the lines appended meanwhile added again,
// and the old entries are freed on a thread of their own.

#include "filters/blocklist_background.h"
#include "filters/blocklist_abp.h"
#include "filters/blocklist_token_index.h"

#include "core/app_state.h"
#include "platform/lock_table.h"
#include "platform/posix.h"
#include "platform/ui_seam.h"
#include "text/string_helpers.h"

#include <memory>
#include <mutex>

namespace sievo {

namespace {

// Threads freeing what an exchange took out: the ones that ended are joined at the next
// exchange, the others when the readings stop.
struct Retired {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
};
std::mutex gRetiredLock;
std::vector<Retired> gRetired; // under gRetiredLock

void Retire(std::unique_ptr<BlockListLoad> load) {
    std::lock_guard<std::mutex> hold(gRetiredLock);
    for (size_t i = 0; i < gRetired.size();) {
        if (!gRetired[i].ended->load()) {
            ++i;
            continue;
        }
        gRetired[i].thread.join(); // it has ended
        gRetired.erase(gRetired.begin() + static_cast<long>(i));
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread t([gone = std::move(load), ended]() mutable {
        gone.reset();
        ended->store(true);
    });
    gRetired.push_back({std::move(t), std::move(ended)});
}

void JoinRetired() {
    std::vector<Retired> threads;
    {
        std::lock_guard<std::mutex> hold(gRetiredLock);
        threads.swap(gRetired);
    }
    for (Retired& r : threads)
        r.thread.join();
}

void Read(BlockListLoad* load) {
    load->ok = ReadBlockListFile(load->fresh, load->path, load->limit, &load->cancel);
    load->done.store(true, std::memory_order_release);
}

// The finished reading in the list's place: the lines appended since it started are added to
// it, then the two exchange their entries.
void Place(BlockList& list, std::unique_ptr<BlockListLoad> load) {
    if (load->thread.joinable()) load->thread.join();
    if (!load->ok) {
        UnloadBlockList(list);
        AppErrorBox("Error opening block file...\n" + load->path);
        return;
    }
    {
        LockHold hold(kLockBlockLists);
        BlockList& fresh = load->fresh;
        for (const std::string& line : load->journal) {
            ++fresh.line_count;
            if (!AddBlockLine(fresh, line.c_str())) --fresh.line_count; // told when appended
        }
        // An append sets the time it leaves the file with, so that it is no change.
        fresh.file_time = load->journal.empty() ? load->time : list.file_time;
        SwapBlockListContents(list, fresh);
    }
    Retire(std::move(load));
}

// Stops readings at exit that nothing else stopped: a thread must not read on while the
// program's statics go.
struct StopAtExit {
    ~StopAtExit() {
        for (int i = 0; i < BlockListCount(); ++i) {
            BlockList* l = BlockListAt(i);
            if (!l || !l->load) continue;
            l->load->cancel.store(true);
            if (l->load->thread.joinable()) l->load->thread.join();
        }
        JoinRetired();
    }
} gStopAtExit;

} // namespace

bool StartBlockListLoad(BlockList& list) {
    LockHold hold(kLockBlockLists);
    if (list.load) return true;
    auto load = std::make_unique<BlockListLoad>();
    load->path = list.path;
    // Time and size together under the lock appends hold, so that every line is either in the
    // part read or in the journal.
    if (FileModTime(load->path.c_str(), &load->time) != 1) return false;
    int64_t size = FileSize(load->path);
    load->limit = size < 0 ? 0 : static_cast<long>(size);
    load->fresh.name = list.name;
    BlockListLoad* running = load.get();
    list.load = std::move(load);
    running->thread = std::thread(Read, running);
    return true;
}

void WaitForBlockListLoads() {
    LockHold gate(kLockConfig);
    for (int i = 0; i < BlockListCount(); ++i) {
        BlockList* l = BlockListAt(i);
        BlockListLoad* load = nullptr;
        {
            LockHold hold(kLockBlockLists);
            if (l) load = l->load.get();
        }
        // Joined outside LockTable[7]: a reading of a list of expressions enters it.
        if (load && load->thread.joinable()) load->thread.join();
    }
}

void PlaceFinishedBlockListLoads() {
    LockHold gate(kLockConfig);
    for (int i = BlockListCount() - 1; i >= 0; --i) {
        BlockList* l = BlockListAt(i);
        if (!l) continue;
        std::unique_ptr<BlockListLoad> finished;
        {
            LockHold hold(kLockBlockLists);
            if (l->load && l->load->done.load(std::memory_order_acquire)) finished = std::move(l->load);
        }
        if (finished) Place(*l, std::move(finished));
    }
}

void ReloadBlockfilesInBackground() {
    BoxesAfterLocks boxes;
    LockHold gate(kLockConfig);
    if (gCounters.ActiveConnections.load() == 0) PlaceFinishedBlockListLoads();
    for (int i = BlockListCount() - 1; i >= 0; --i) {
        BlockList* l = BlockListAt(i);
        if (!l || !l->Has(kBlLoaded) || l->Has(kBlLogFile | kBlInMemory)) continue;
        {
            LockHold hold(kLockBlockLists);
            if (l->load) continue;
        }
        int64_t time = 0;
        bool have_time = false;
        if (BlockListUnchanged(*l, l->path.c_str(), &time, &have_time)) continue;
        // A small file is read at once, so that this request sees it already; a file that is
        // gone is told at once.
        if (!have_time || FileSize(l->path) < kForegroundListBytes || !StartBlockListLoad(*l)) {
            std::string name = l->name, path = l->path;
            (void)LoadBlockList(name.c_str(), path.c_str()); // reported
        }
    }
}

void StopBlockListLoad(BlockList& list) {
    std::unique_ptr<BlockListLoad> load;
    {
        LockHold hold(kLockBlockLists);
        load = std::move(list.load);
    }
    if (!load) return;
    load->cancel.store(true);
    if (load->thread.joinable()) load->thread.join();
}

void StopBlockListLoads() {
    for (int i = 0; i < BlockListCount(); ++i)
        if (BlockList* l = BlockListAt(i)) StopBlockListLoad(*l);
    JoinRetired();
}

} // namespace sievo
