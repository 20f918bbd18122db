#pragma once
// The list editing of the proxy selector dialog: while the dialog is open the list is changed
// in place with marks (new, deleted), so that cancel can undo and apply can commit. Each
// operation gives the status text and colour the dialog shows.

#include <cstdint>
#include <string_view>

#include "upstream/proxy_list.h"

namespace sievo {

// Status colours (red in the lowest byte).
constexpr std::uint32_t ProxyStatusGreen = 0x00FF00;
constexpr std::uint32_t ProxyStatusYellow = 0x00FFFF;
constexpr std::uint32_t ProxyStatusOrange = 0x0080FF;

constexpr const char* ProxyAddedText = " Proxy item added...";
constexpr const char* ProxyInListText = "Proxy already in list";
constexpr const char* ProxyChangedText = " Proxy item changed...";
constexpr const char* ProxyAlterErrorText = "Error Altering Proxy";
constexpr const char* ProxyDeletedText = " Proxy item deleted...";
constexpr const char* ProxyClearedText = "Proxy List Cleared!";

struct ProxyEditResult {
    ProxyRef entry;               // the entry to show selected, or null
    const char* status = nullptr; // text for the status strip, or null
    std::uint32_t colour = 0;
};

// What cancel restores.
struct ProxySelectorSaved {
    std::uint32_t options = 0;
    int rotate_count = DefaultRotateCount;
};

ProxySelectorSaved ProxySelectorOpen();

// Adds the entry of one text line marked new. A text that does not parse gives no entry and no
// status.
[[nodiscard]] ProxyEditResult ProxySelectorAdd(std::string_view text);

// The edited text of the selected entry (or of none): an empty text removes the entry, no entry
// adds, otherwise the entry is replaced by a new one (a new entry is replaced at once, any
// other is marked deleted and kept for cancel).
[[nodiscard]] ProxyEditResult ProxySelectorChange(const ProxyRef& selected, std::string_view text);

// A new entry goes at once; any other is marked deleted.
[[nodiscard]] ProxyEditResult ProxySelectorRemove(const ProxyRef& entry);
[[nodiscard]] ProxyEditResult ProxySelectorClear();

// The selected entry (or none) becomes current; deleted entries go, new marks are cleared and
// the configuration counts as changed.
void ProxySelectorApply(const ProxyRef& selected);
// New entries go, deleted marks are cleared, options and count come back.
void ProxySelectorCancel(const ProxySelectorSaved& saved);

} // namespace sievo
