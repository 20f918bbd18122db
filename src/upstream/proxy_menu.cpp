/*
 * Builds the proxy menu and turns a chosen item id back into an entry. Both directions sort a
 * fresh snapshot with the same order, and the id is the offset into it. An id therefore fits its
 * entry only while the list stays unchanged between building the menu and choosing from it.
 */
#include "upstream/proxy_menu.h"

#include <algorithm>
#include <cstdio>

#include "core/settings_flags.h"
#include "upstream/proxy_list.h"

namespace sievo {

namespace {

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool HostBefore(const ProxyRef& a, const ProxyRef& b) {
    return std::lexicographical_compare(a->host.begin(), a->host.end(), b->host.begin(), b->host.end(),
                                        [](char x, char y) { return Lower(x) < Lower(y); });
}

std::vector<ProxyRef> Sorted() {
    std::vector<ProxyRef> entries = ProxyListSnapshot()->entries;
    // A stable sort keeps entries with the same host in list order, so repeated sorts of one list
    // agree on the ids.
    std::stable_sort(entries.begin(), entries.end(), HostBefore);
    return entries;
}

} // namespace

std::vector<ProxyMenuItem> ProxyMenuItems(int rows_per_column) {
    // Avoids a division by zero in the column test below.
    if (rows_per_column < 1) rows_per_column = 1;
    std::vector<ProxyRef> entries = Sorted();
    ProxyRef current = CurrentProxy();
    // With 20 rows, 40 entries still show their comments and 41 do not.
    bool comments = entries.size() <= static_cast<std::size_t>(2 * rows_per_column);
    std::vector<ProxyMenuItem> items;
    // The id range 6000 to 7999 limits the menu to 2000 items; entries sorted after those are left
    // out.
    for (std::size_t i = 0; i < entries.size() && ProxyMenuFirstId + static_cast<int>(i) <= ProxyMenuLastId;
         ++i) {
        const ProxyEntry& e = *entries[i];
        ProxyMenuItem item;
        char text[64];
        std::snprintf(text, sizeof text, ":%d", e.port);
        item.text = e.host + text;
        if (e.next_hop) item.text += "...";
        if (comments && !e.comment.empty()) item.text += " " + e.comment;
        item.id = ProxyMenuFirstId + static_cast<int>(i);
        item.checked = entries[i] == current;
        // With 20 rows, the items at positions 20 and 40 start new columns.
        item.column_break = i > 0 && i % static_cast<std::size_t>(rows_per_column) == 0;
        items.push_back(std::move(item));
    }
    return items;
}

int ProxyMenuChoose(int id) {
    if (!(SettingsFlags & kSfEnableProxy) || !CurrentProxy()) return 0;
    std::vector<ProxyRef> entries = Sorted();
    int at = id - ProxyMenuFirstId;
    if (at < 0 || id > ProxyMenuLastId || static_cast<std::size_t>(at) >= entries.size()) return 0;
    SetCurrentProxy(entries[static_cast<std::size_t>(at)]);
    return 1;
}

} // namespace sievo
