#pragma once
// Writes what the configuration dialog's pages hold back into the settings, in a fixed order:
// blocklists, switches, port and listen address, time-out, AutoRun, bypass expression, URL command prefix,
// tray, access range, changed mark. A step that fails stops there; the steps before it stay applied.

#include "core/settings_flags.h"
#include "filters/blocklist.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sievo {

// The switches the dialog shows as check boxes.
inline constexpr uint32_t kConfigDialogSwitches = kSfNoTextures | kSfForceTextures | kSfEnableAutoRun |
                                                  kSfSysTray | kSfPromiscuous | kSfNoCmdURL | kSfLowHTTP |
                                                  kSfUseSSLeay | kSfCloseLocal;
inline constexpr int kUCPrefixFieldMax = 39;               // characters read from the prefix field
inline constexpr int kAccessFieldMax = 19;                 // characters read from each address field
inline constexpr uint32_t kBadAccessAddress = 0xFFFFFFFFu; // text that is no dotted address
// The longest IPv6 text (INET6_ADDRSTRLEN without its NUL) in brackets.
inline constexpr int kListenAddressFieldMax = 47;

inline constexpr const char* kBypassErrorTitle = "Syntax Error";
inline constexpr const char* kBypassErrorText = "Error parsing URL bypass match";
inline constexpr const char* kListenAddressErrorTitle = "Invalid Address";
inline constexpr const char* kListenAddressErrorText =
    "Listen address: not a numeric IPv4 or IPv6 address:\n";

// The field a failed apply blames, so that the dialog can show it and move the focus there.
enum class ConfigField { kNone, kListenAddress, kBypass };

// What the pages hold when OK is pressed. `checked` has a bit of kConfigDialogSwitches for
// every ticked box; the CloseLocal bit stands for "Local connections persist for:", so a
// ticked box clears CloseLocal.
struct ConfigPages {
    bool blocklists_changed = false;
    std::vector<BlockListRow> blocklists; // rows as shown; a file may start with "..\"
    uint32_t checked = 0;
    std::string port;
    std::string listen_address; // IPv4, IPv6 with or without brackets; empty = 127.0.0.1
    std::string timeout;
    bool autorun_modified = false;
    std::string autorun;
    bool bypass_modified = false;
    std::string bypass;
    bool prefix_modified = false;
    std::string prefix;
    std::string access_from;
    std::string access_to;
};

// The pages as the current settings fill them (nothing marked as modified).
ConfigPages ConfigPagesFromSettings();

// Applies the pages. 1, or 0 when the dialog should stay open: the user went back from the
// active-connections prompt, or the listen address is not one or the bypass expression does not
// compile (reported in a box, and *fault names the field). The port and the listen address are
// those the listener binds when it next starts.
[[nodiscard]] int ConfigApply(const ConfigPages& pages, ConfigField* fault = nullptr);

} // namespace sievo
