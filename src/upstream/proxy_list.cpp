/*
 * Holds the shared proxy state behind small accessors. The list and the current proxy are pointers
 * under g_lock, while the options and the rotation count are independent atomics. Readers copy a
 * list pointer and then walk that snapshot unlocked; writers swap in a new list and leave the old
 * one to whoever still holds it. Only the vector is immutable: the entries are shared between
 * snapshots, so a mark set on one shows in all of them.
 */
#include "upstream/proxy_list.h"

#include <atomic>
#include <mutex>

#include "upstream/proxy_auth.h"

namespace sievo {

namespace {

// Guards the two pointers below; held only to copy or swap them.
std::mutex g_lock;
ProxyListRef g_list = std::make_shared<const ProxyList>();
ProxyRef g_current;

std::atomic<std::uint32_t> g_options{0};
std::atomic<int> g_rotate_count{DefaultRotateCount};

} // namespace

ProxyListRef ProxyListSnapshot() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_list;
}

void ProxyListPublish(std::vector<ProxyRef> entries) {
    auto list = std::make_shared<ProxyList>();
    list->entries = std::move(entries);
    std::lock_guard<std::mutex> hold(g_lock);
    g_list = std::move(list);
}

ProxyRef CurrentProxy() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_current;
}

void SetCurrentProxy(ProxyRef entry) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_current = std::move(entry);
}

std::uint32_t ProxyOptions() {
    return g_options.load(std::memory_order_relaxed);
}

void SetProxyOptions(std::uint32_t options) {
    g_options.store(options, std::memory_order_relaxed);
}

// A failed exchange reloads old, so a concurrent change is kept and the calculation repeated. A
// bit in both masks ends up cleared. For example, 0x11 with set 0x2 and clear 0x1 gives 0x12.
void ChangeProxyOptions(std::uint32_t set, std::uint32_t clear) {
    std::uint32_t old = g_options.load(std::memory_order_relaxed);
    while (!g_options.compare_exchange_weak(old, (old | set) & ~clear, std::memory_order_relaxed)) {
    }
}

int RotateCount() {
    return g_rotate_count.load(std::memory_order_relaxed);
}

void SetRotateCount(int count) {
    g_rotate_count.store(count, std::memory_order_relaxed);
}

int RotateCountInUse() {
    int count = RotateCount();
    return count < 1 ? 1 : count;
}

void ProxyStateReset() {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_list = std::make_shared<const ProxyList>();
        g_current.reset();
    }
    SetProxyOptions(0);
    SetRotateCount(DefaultRotateCount);
    ProxyCredentialClear();
}

bool ProxyListHolds(const std::vector<ProxyRef>& entries, const ProxyEntry& entry) {
    for (const ProxyRef& e : entries)
        if (ProxyEntryEqual(*e, entry)) return true;
    return false;
}

// The lock is held from the duplicate check to the swap, so two threads adding equal entries
// cannot both succeed.
ProxyAddResult ProxyListAdd(std::unique_ptr<ProxyEntry> entry, ProxyRef* added) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (ProxyListHolds(g_list->entries, *entry)) {
        if (added) added->reset();
        return ProxyAddResult::Duplicate;
    }
    // This copies the pointers and not the entries, and leaves snapshots already handed out
    // unchanged.
    auto list = std::make_shared<ProxyList>(*g_list);
    ProxyRef ref(std::move(entry));
    list->entries.push_back(ref);
    g_list = std::move(list);
    if (added) *added = std::move(ref);
    return ProxyAddResult::Added;
}

} // namespace sievo
