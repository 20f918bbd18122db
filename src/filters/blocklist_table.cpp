// BlockListTable: the records, found by name and addressed by index, and the accessors the
// user interface and the information pages read.

#include "filters/blocklist.h"
#include "filters/blocklist_abp.h"
#include "filters/blocklist_background.h"
#include "filters/blocklist_token_index.h"

#include "platform/lock_table.h"
#include "platform/ui_seam.h"

#include <array>
#include <cstring>
#include <memory>
#include <strings.h>

namespace sievo {

namespace {

// Records are never moved: client threads index the table without a lock while the
// compiler may be adding a record.
std::array<std::atomic<BlockList*>, kMaxBlockLists> gTable{};
// Slots below this number are filled. It grows by one in FindBlockList, under kLockBlockLists, and
// drops to zero in FreeBlockListTable, so an index keeps its meaning until the table is freed.
std::atomic<int> gCount{0};

// Takes the head away in one exchange, then deletes the entries one by one. last is cleared too,
// since it would otherwise point at a deleted entry.
void FreeChain(BlockChain& c) {
    BlockItem* it = c.first.exchange(nullptr);
    while (it) {
        std::unique_ptr<BlockItem> gone(it); // the chain lets go of it
        // next is read while gone still owns the entry; the delete comes at the end of this loop
        // body.
        it = it->next.load();
    }
    c.last = nullptr;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Only the heads and last pointers change sides; the entries stay at their addresses. The release
// stores pair with the acquire loads in MatchBlockItems, so a reader that sees a new head also
// sees the entries written before the swap.
void SwapChains(BlockChain& a, BlockChain& b) {
    BlockItem* first = a.first.load(std::memory_order_relaxed);
    a.first.store(b.first.load(std::memory_order_relaxed), std::memory_order_release);
    b.first.store(first, std::memory_order_release);
    std::swap(a.last, b.last);
}

} // namespace

BlockList::~BlockList() {
    if (append_file) std::fclose(append_file);
    FreeChain(unhashed);
    FreeChain(hashed);
    FreeChain(exclude);
}

// Exchanges the compiled contents and leaves name, path and append_file with their own records.
// Tails and ranked vectors point into the chains, so they must change sides with them: a tail left
// behind would make TryIndexed go on from an entry of the other list.
void SwapBlockListContents(BlockList& a, BlockList& b) {
    uint32_t flags = a.flags.load();
    a.flags.store(b.flags.load());
    b.flags.store(flags);
    std::swap(a.file_time, b.file_time);
    std::swap(a.line_count, b.line_count);
    std::swap(a.item_count, b.item_count);
    a.prefix_hash.swap(b.prefix_hash);
    a.url_hash.swap(b.url_hash);
    SwapChains(a.unhashed, b.unhashed);
    SwapChains(a.hashed, b.hashed);
    SwapChains(a.exclude, b.exclude);
    a.include_index.swap(b.include_index);
    a.exclude_index.swap(b.exclude_index);
    a.include_ranked.swap(b.include_ranked);
    a.exclude_ranked.swap(b.exclude_ranked);
    std::swap(a.include_tail, b.include_tail);
    std::swap(a.exclude_tail, b.exclude_tail);
    a.abp.swap(b.abp);
}

// Empties the record but keeps it in the table under its name, so its index stays valid.
void UnloadBlockList(BlockList& list) {
    StopBlockListLoad(list);
    LockHold hold(kLockBlockLists);
    // Cleared before the rest: without kBlLoaded, MatchBlockList returns null and does not start
    // on the contents dropped below.
    list.flags = 0;
    if (list.append_file) {
        std::fclose(list.append_file);
        list.append_file = nullptr;
    }
    // Hashes, ranked vectors and tails hold plain pointers to entries the chains own, so they go
    // before the chains are freed.
    list.prefix_hash.reset();
    list.url_hash.reset();
    list.include_index.reset();
    list.exclude_index.reset();
    list.include_ranked.clear();
    list.exclude_ranked.clear();
    list.include_tail = list.exclude_tail = nullptr;
    list.abp.reset();
    FreeChain(list.unhashed);
    FreeChain(list.hashed);
    FreeChain(list.exclude);
    list.path.clear();
    list.file_time = 0;
    list.line_count = 0;
    list.item_count = 0;
}

// Returns the list's index, or -1 for a null, blank or overlong name. Outer blanks are dropped and
// case is ignored, so " Ads " finds "ads". With add set, an unknown name gets a new, empty record.
int FindBlockList(const char* name, int add) {
    if (!name) return -1;
    while (IsBlank(*name))
        ++name;
    size_t len = std::strlen(name);
    while (len > 0 && IsBlank(name[len - 1]))
        --len;
    if (len == 0 || len > static_cast<size_t>(kBlockListNameMax)) return -1;
    std::string want(name, len);

    // Declared before the lock, so it is destroyed after the lock is released.
    BoxesAfterLocks boxes;
    LockHold hold(kLockBlockLists);
    for (int i = gCount.load() - 1; i >= 0; --i) {
        BlockList* l = gTable[i].load(std::memory_order_acquire);
        if (l && strcasecmp(l->name.c_str(), want.c_str()) == 0) return i;
    }
    if (!add) return -1;
    // The lock is held since the search, so no other caller can add the same name in between.
    int n = gCount.load();
    if (n >= kMaxBlockLists) {
        AppErrorBox("Can't expand blocklist");
        return -1;
    }
    auto l = std::make_unique<BlockList>();
    l->name = std::move(want);
    gTable[n].store(l.release(), std::memory_order_release); // the table owns it from here
    // Stored after the pointer: a reader that sees n + 1 here finds slot n filled.
    gCount.store(n + 1, std::memory_order_release);
    return n;
}

int BlockListCount() {
    return gCount.load(std::memory_order_acquire);
}

BlockList* BlockListAt(int index) {
    if (index < 0 || index >= BlockListCount()) return nullptr;
    return gTable[index].load(std::memory_order_acquire);
}

void FreeBlockListTable() {
    StopBlockListLoads();
    LockHold hold(kLockBlockLists);
    // With the count at zero, BlockListAt answers null for an index before the first record is
    // deleted.
    int n = gCount.exchange(0);
    for (int i = 0; i < n; ++i)
        std::unique_ptr<BlockList> gone(gTable[i].exchange(nullptr));
}

// The part of the path after the last slash of either kind: "lists/ads.txt" gives "ads.txt". Empty
// when the list is not loaded or has no path.
std::string BlockListFileName(int index) {
    const BlockList* l = BlockListAt(index);
    if (!l || !l->Has(kBlLoaded) || l->path.empty()) return {};
    size_t slash = l->path.find_last_of("/\\");
    return slash == std::string::npos ? l->path : l->path.substr(slash + 1);
}

// An index of -1 asks whether at least one list has a file.
bool BlockListHasFile(int index) {
    if (index == -1) {
        for (int i = 0; i < BlockListCount(); ++i)
            if (BlockListHasFile(i)) return true;
        return false;
    }
    const BlockList* l = BlockListAt(index);
    return l && l->Has(kBlLoaded) && !l->path.empty();
}

bool BlockListHasFlags(int index, uint32_t bits) {
    const BlockList* l = BlockListAt(index);
    return l && l->Has(bits);
}

int BlockHashSize(const BlockHash* h) {
    return h ? h->count : 0;
}

std::vector<BlockListMenuItem> BlockListMenu(int first_id, int options) {
    std::vector<BlockListMenuItem> items;
    for (int i = 0; i < BlockListCount(); ++i) {
        const BlockList* l = BlockListAt(i);
        if (!l || !l->Has(kBlLoaded) || l->Has(kBlInMemory)) continue;
        if ((options & kMenuNoAddUrl) && l->Has(kBlNoAddUrl)) continue;
        std::string label = "&" + l->name;
        if (options & kMenuWithFile) {
            std::string file = BlockListFileName(i);
            label += ":\t" + (file.empty() ? std::string("Empty") : file);
        }
        // The id carries the table index, not the menu position, so skipped lists leave gaps: with
        // first_id 100, list 2 gets 102 even if list 1 is left out.
        items.push_back({first_id + i, std::move(label)});
    }
    return items;
}

} // namespace sievo
