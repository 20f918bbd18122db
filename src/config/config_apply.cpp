/*
 * Converts between the live settings and the plain text and check marks a dialog can edit. One
 * direction formats the settings into a ConfigPages; the other parses an edited ConfigPages and
 * stores each part in turn. The small parsers turn unusable text into a marker value or false, and
 * the caller then picks a default or reports the field. State that other threads read is replaced
 * under kLockConfig, taken either by a LockHold or through WaitForIdle, after which the code here
 * must call LockLeave itself.
 */
#include "config/config_apply.h"

#include "config/config_gate.h"
#include "config/global_section.h"
#include "core/app_state.h"
#include "platform/lock_table.h"
#include "platform/program_folder.h"
#include "platform/ui_seam.h"
#include "proxy/listener.h"
#include "text/config_lines.h"

#include <arpa/inet.h>

#include <algorithm>

namespace sievo {

namespace {

// Digits only, read up to the first other character; -1 when there is no digit.
long FieldNumber(const std::string& text) {
    // Staying at -1 tells "no digit" apart from a typed 0: "80a" gives 80, while "" and " 80" give
    // -1.
    long n = -1;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        n = (n < 0 ? 0 : n) * 10 + (c - '0');
        if (n > 1000000) return n; // far out of every range; stop before overflow
    }
    return n;
}

// The result is in network byte order, as inet_pton leaves it, so it must pass through ntohl
// before any comparison of size.
uint32_t FieldAddress(const std::string& text) {
    std::string s = text.substr(0, kAccessFieldMax);
    in_addr a{};
    if (inet_pton(AF_INET, s.c_str(), &a) != 1) return kBadAccessAddress;
    return a.s_addr;
}

std::string Dotted(uint32_t address) {
    char text[INET_ADDRSTRLEN] = "";
    in_addr a{};
    a.s_addr = address;
    if (!inet_ntop(AF_INET, &a, text, sizeof text)) return {};
    return text;
}

// The address as the listener takes it: brackets around an IPv6 address dropped, "" for the
// default. False when the text is no numeric address.
bool FieldListenAddress(const std::string& text, std::string* out) {
    std::string s = text;
    const bool bracketed = s.size() >= 2 && s.front() == '[' && s.back() == ']';
    if (bracketed) s = s.substr(1, s.size() - 2);
    PeerAddr bind{};
    // The port is only a filler here; the call serves to test the text and to learn the address
    // family.
    if (!ListenBindAddress(s, false, kMinPort, &bind)) return false;
    if (bracketed && bind.sa.sa_family != AF_INET6) return false; // brackets only hold IPv6
    *out = s == kDefaultListenAddress ? std::string() : s;
    return true;
}

void ShowFieldError(const char* title, const std::string& text) {
    UiPrompt box;
    box.title = title;
    box.text = text;
    box.icon = MsgIcon::Error;
    (void)Ui().MessageBox(box); // optional
}

void ApplySwitches(uint32_t checked) {
    uint32_t on = checked & kConfigDialogSwitches;
    // Flipping after the mask means a ticked box clears kSfCloseLocal and an unticked one sets it;
    // ConfigPagesFromSettings applies the same flip in reverse.
    on ^= kSfCloseLocal; // the box says "persist", the bit says "close"
    uint32_t flags = SettingsFlags.load();
    SettingsFlags = (flags & ~kConfigDialogSwitches) | on;
}

} // namespace

ConfigPages ConfigPagesFromSettings() {
    ConfigPages p;
    for (int i = 0; i < BlockListCount(); ++i) {
        const BlockList* list = BlockListAt(i);
        if (!list || list->path.empty()) continue;
        BlockListRow row{list->name, list->path};
        // The shortened form is for display; ConfigApply expands it again with ProgramPath.
        ShortenProgramPath(row.file, ProgramFolder());
        p.blocklists.push_back(std::move(row));
    }
    p.checked = (SettingsFlags.load() & kConfigDialogSwitches) ^ kSfCloseLocal;
    p.port = std::to_string(ConfiguredPort());
    {
        LockHold hold(kLockConfig);
        p.listen_address = gApp.ListenAddress.empty() ? kDefaultListenAddress : gApp.ListenAddress;
    }
    p.timeout = std::to_string(gApp.ClientTimeout);
    p.autorun = gApp.AutoRun;
    p.bypass = gApp.BypassURL;
    p.prefix = gApp.UCPrefix;
    // Two zero words mean that no range is set, so both fields stay empty.
    if (gApp.AccessLow || gApp.AccessHigh) {
        p.access_from = Dotted(gApp.AccessLow);
        p.access_to = Dotted(gApp.AccessHigh);
    }
    return p;
}

int ConfigApply(const ConfigPages& pages, ConfigField* fault) {
    ConfigField ignored = ConfigField::kNone;
    if (!fault) fault = &ignored;
    *fault = ConfigField::kNone;
    if (pages.blocklists_changed) {
        // Zero means nothing was locked and the apply ends; otherwise the lock is held until the
        // LockLeave below.
        if (!WaitForIdle()) return 0;
        std::vector<BlockListRow> rows = pages.blocklists;
        for (BlockListRow& row : rows)
            row.file = ProgramPath(row.file);
        ApplyBlockListRows(rows);
        LockLeave(kLockConfig);
    }

    ApplySwitches(pages.checked);

    std::string address;
    if (!FieldListenAddress(pages.listen_address, &address)) {
        ShowFieldError(kListenAddressErrorTitle, kListenAddressErrorText + pages.listen_address);
        *fault = ConfigField::kListenAddress;
        return 0;
    }
    // A port the listener cannot bind would leave the proxy deaf.
    long port = FieldNumber(pages.port);
    // Text without digits arrives as -1 and so falls below kMinPort, which selects the default
    // port.
    SetConfiguredPort(port < kMinPort || port > kMaxPort ? kDefaultPort : static_cast<int>(port));
    {
        LockHold hold(kLockConfig); // the listener reads it as it starts
        gApp.ListenAddress = std::move(address);
    }

    long timeout = FieldNumber(pages.timeout);
    // Empty text or 0 gives the default; "2500000" is capped to 1000000.
    gApp.ClientTimeout = timeout < 1 ? kDefaultClientTimeout : static_cast<int>(std::min(timeout, 1000000L));

    if (pages.autorun_modified) gApp.AutoRun = pages.autorun;

    if (pages.bypass_modified) {
        // Compiled before waiting, so a bad expression leaves the old text and expression
        // untouched. Empty text leaves this null, which clears the stored expression.
        ExprPtr compiled;
        if (!pages.bypass.empty()) {
            compiled.reset(CompileExpr(pages.bypass.c_str()));
            if (!compiled) {
                ShowFieldError(kBypassErrorTitle, kBypassErrorText);
                *fault = ConfigField::kBypass;
                return 0;
            }
        }
        if (!WaitForIdle()) return 0;
        gApp.BypassURL = pages.bypass;
        gApp.BypassExpr = std::move(compiled);
        LockLeave(kLockConfig);
    }

    if (pages.prefix_modified) {
        std::string_view prefix(pages.prefix);
        // The cut comes before the blanks are stripped, so two leading spaces followed by 39
        // letters keep only 37 letters.
        prefix = prefix.substr(0, kUCPrefixFieldMax);
        while (!prefix.empty() && static_cast<unsigned char>(prefix.front()) <= ' ')
            prefix.remove_prefix(1);
        if (!WaitForIdle()) return 0;
        gApp.UCPrefix.assign(prefix);
        LockLeave(kLockConfig);
    }

    Ui().TraySet((SettingsFlags.load() & kSfSysTray) != 0);

    if (pages.access_from.empty() && pages.access_to.empty()) {
        // Both fields left empty keep the range unset rather than storing two broken addresses.
        LockHold hold(kLockConfig);
        gApp.AccessLow = gApp.AccessHigh = 0;
    } else {
        uint32_t low = FieldAddress(pages.access_from);
        uint32_t high = FieldAddress(pages.access_to);
        if (ntohl(high) < ntohl(low)) std::swap(low, high);
        LockHold hold(kLockConfig); // the listener reads the two words together
        gApp.AccessLow = low;
        gApp.AccessHigh = high;
    }

    SettingsFlags |= kSfConfigChanged;
    return 1;
}

} // namespace sievo
