#pragma once
// The process-wide external proxy list, the current proxy, the options and the rotation count.
//
// The list is published as immutable snapshots: a change builds a new vector and swaps it in,
// so client threads walk a snapshot without locks while the user interface or a load changes
// the list. Entries are shared: a request that holds one keeps it alive after it left the
// list (see PinProxy in proxy_select.h).

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/proxy_entry.h"

namespace sievo {

using ProxyRef = std::shared_ptr<ProxyEntry>;

struct ProxyList {
    std::vector<ProxyRef> entries; // top-level entries in file order
};
using ProxyListRef = std::shared_ptr<const ProxyList>;

// ProxyOptions bits.
struct ProxyOption {
    static constexpr std::uint32_t Rotate = 0x1;
    static constexpr std::uint32_t Random = 0x2;
    static constexpr std::uint32_t TestNextOnSuccess = 0x4; // not stored in files
    static constexpr std::uint32_t TestNextOnFailure = 0x8; // not stored in files
    static constexpr std::uint32_t ProxyAuth = 0x10;
    static constexpr std::uint32_t OpenLog = 0x20;
};

constexpr int DefaultRotateCount = 5;

// The list as it is now (never null; may be empty).
ProxyListRef ProxyListSnapshot();
// Replaces the list as a whole.
void ProxyListPublish(std::vector<ProxyRef> entries);

// The selected entry, or null.
ProxyRef CurrentProxy();
void SetCurrentProxy(ProxyRef entry);

std::uint32_t ProxyOptions();
void SetProxyOptions(std::uint32_t options);
void ChangeProxyOptions(std::uint32_t set, std::uint32_t clear);

// The count as read or set (written back unchanged); RotateCountInUse() is at least 1.
int RotateCount();
void SetRotateCount(int count);
int RotateCountInUse();

// Full configuration load and shutdown: no entries, no current proxy, options 0, count 5 and
// no credential.
void ProxyStateReset();

enum class ProxyAddResult { Added, Duplicate };

// Appends the entry unless an equal one is in the list already (then it is released).
// *added gets the list's entry, or null for a duplicate.
[[nodiscard]] ProxyAddResult ProxyListAdd(std::unique_ptr<ProxyEntry> entry, ProxyRef* added = nullptr);

// True when an entry equal to this one is in the entries.
bool ProxyListHolds(const std::vector<ProxyRef>& entries, const ProxyEntry& entry);

} // namespace sievo
