#pragma once
// Writes what the configuration dialog's pages hold back into the settings, in a fixed order:
// blocklists, switches, port, time-out, AutoRun, bypass expression, URL command prefix, tray,
// access range, changed mark. A step that fails stops there; the steps before it stay applied.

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

inline constexpr const char* kBypassErrorTitle = "Syntax Error";
inline constexpr const char* kBypassErrorText = "Error parsing URL bypass match";

// What the pages hold when OK is pressed. `checked` has a bit of kConfigDialogSwitches for
// every ticked box; the CloseLocal bit stands for "Local connections persist for:", so a
// ticked box clears CloseLocal.
struct ConfigPages {
    bool blocklists_changed = false;
    std::vector<BlockListRow> blocklists; // rows as shown; a file may start with "..\"
    uint32_t checked = 0;
    std::string port;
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
// active-connections prompt, or the bypass expression does not compile (reported in a box).
[[nodiscard]] int ConfigApply(const ConfigPages& pages);

} // namespace sievo
