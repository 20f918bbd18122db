#pragma once
// The menu of external proxies (tray and main window): one item per entry, sorted by host.

#include <string>
#include <vector>

namespace sievo {

constexpr int ProxyMenuFirstId = 6000;
constexpr int ProxyMenuLastId = 7999;

struct ProxyMenuItem {
    std::string text;          // "host:port", "..." for a chain, a blank and the comment when it fits
    int id = 0;                // ProxyMenuFirstId + position in the sorted order
    bool checked = false;      // the current proxy
    bool column_break = false; // starts a new column
};

// The items, rows_per_column to a column (the screen height over the menu bar height less 2,
// minus 1, as the desktop measures it); comments are shown when all fit in two columns.
std::vector<ProxyMenuItem> ProxyMenuItems(int rows_per_column);

// Makes the entry of that item current, while proxies are in use (EnableProxy on and a current
// proxy). Returns 1 when it did.
[[nodiscard]] int ProxyMenuChoose(int id);

} // namespace sievo
