/*
 * Carries out requests to load, merge and save configurations and shows the outcome through
 * MainStatus. The work goes through ReadConfig or WriteConfig, which return 0 on failure, while
 * the current path is kept up to date for Save Changes, Reload and the file menu.
 * LoadStartupConfig is for start-up: it leaves defaults behind when its file fails, then lets
 * later loads update the user interface.
 */
#include "config/config_load.h"

#include "config/config_findings.h"
#include "config/config_gate.h"
#include "config/global_section.h"
#include "config/window_slots.h"
#include "core/app_state.h"
#include "core/session.h"
#include "core/settings_flags.h"
#include "match/matcher.h"
#include "platform/lock_table.h"
#include "platform/ui_seam.h"
#include "proxy/proxy_hooks.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>

namespace sievo {

namespace {

void Status(const std::string& text, bool failed) {
    MainStatus("--- " + text + " ---", failed ? kStatusRed : kStatusCyan);
}

// The extension must be in lower case, since only the name's letters are folded: A.CFG matches
// .cfg. A file called just .cfg is refused, as nothing stands before the extension.
bool HasExtension(std::string_view name, std::string_view ext) {
    if (name.size() <= ext.size()) return false;
    std::string_view tail = name.substr(name.size() - ext.size());
    return std::equal(tail.begin(), tail.end(), ext.begin(), ext.end(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
}

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A null path becomes the empty one, which loads the default file. There is no prompt, because the
// load is asked for by a request.
int HookLoadConfig(const char* path) {
    return LoadConfig(path ? path : "", IdleWait::NoPrompt);
}

int HookMatchBypass(Session& s) {
    return MatchUrl(s.client, gApp.BypassExpr.get());
}

} // namespace

int LoadConfig(std::string_view path, IdleWait wait) {
    std::string file = path.empty() ? DefaultConfigPath() : std::string(path);
    // Must be in place before ReadConfig. The log gets the findings even when the load fails, as a
    // file cut off inside a quoted value is reported and then refused.
    ConfigFindings findings;
    const int read = ReadConfig(file, kFullLoad, wait);
    LogConfigFindings(file, findings);
    if (!read) {
        ReportConfigLoad(0, false, false);
        return 0;
    }
    // Moved only after success, so a failed load leaves Save Changes aimed at the file in use.
    SetCurrentConfigPath(std::move(file));
    return 1;
}

int LoadStartupConfig(std::string_view path) {
    std::string file = path.empty() ? DefaultConfigPath() : std::string(path);
    ConfigFindings findings;
    int ok = ReadConfig(file, kFullLoad, IdleWait::NoPrompt);
    LogConfigFindings(file, findings);
    if (ok) {
        SetCurrentConfigPath(std::move(file));
    } else {
        {
            // A failed ReadConfig sets no defaults, so they are set here. FreeConfig needs the
            // lock; the inner scope gives it up before the error box opens.
            LockHold gate(kLockConfig);
            SetFullLoadSettings();
            ClearWindowSlots();
            FreeConfig();
        }
        // Name the file and why: a user who started from another folder or mistyped a name
        // otherwise cannot tell which file was meant.
        const int err = access(file.c_str(), R_OK) == 0 ? 0 : errno;
        // The error is 0 for a readable path that ReadConfig refused, such as a folder or a file
        // cut off inside a value.
        AppErrorBox(std::string(kStartupLoadError) + "\n" + file + ": " +
                    (err ? std::strerror(err) : "not a configuration that could be read"));
    }
    SetConfigUiReady(true);
    return ok;
}

void ReportConfigLoad(int outcome, bool merge, bool cancelled) {
    if (cancelled) {
        Status(merge ? "Merge Canceled" : "Load Canceled", false);
    } else if (outcome) {
        Status(merge ? "Filters Merged" : "New Config File Loaded", false);
        if ((SettingsFlags & kSfEnableAutoRun) && !gApp.AutoRun.empty())
            (void)ShellOpen(gApp.AutoRun); // optional
    } else {
        Status("Error reading config file!", true);
    }
}

std::vector<ConfigMenuItem> ConfigFileMenu() {
    std::vector<ConfigMenuItem> items;
    const std::string folder = FolderOf(CurrentConfigPath());
    // One pass per extension puts .cfg files first; ids run on through both passes.
    for (std::string_view ext : {".cfg", ".svmat"}) {
        DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
        if (!dir) break;
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (!HasExtension(name, ext)) continue;
            if (kConfigMenuFirstId + static_cast<int>(items.size()) > kConfigMenuLastId) break;
            items.push_back({kConfigMenuFirstId + static_cast<int>(items.size()), name, folder + name});
        }
        closedir(dir);
    }
    return items;
}

int ConfigFileMenu(int id) {
    if (id < kConfigMenuFirstId || id > kConfigMenuLastId) return 0;
    // The folder is listed again and an id is a place in that list, so it means the same file
    // while the folder and the current path stay as they were.
    for (const ConfigMenuItem& item : ConfigFileMenu()) {
        if (item.id != id) continue;
        int ok = ReadConfig(item.path, kFullLoad);
        if (ok) SetCurrentConfigPath(item.path);
        ReportConfigLoad(ok, false, false);
        return ok;
    }
    return 0;
}

int RunConfigCommand(int id) {
    const std::string current = CurrentConfigPath();
    switch (id) {
    case kCmdConfigSaveDefault: {
        int ok = WriteConfig(DefaultConfigPath());
        Status(ok ? "Default Config File Saved" : "Error Saving Default Config File!", !ok);
        return ok;
    }
    case kCmdConfigReloadDefault: {
        // LoadConfig has already shown a failure, so only success is shown here.
        int ok = LoadConfig("");
        if (ok) Status("Default Config File Reloaded", false);
        return ok;
    }
    case kCmdConfigSaveChanges: {
        if (current.empty()) return 0;
        int ok = WriteConfig(current);
        // The failure is shown too: a save that silently did nothing looks like one that worked.
        Status(ok ? "Changes Saved" : "Error Saving Config File!", !ok);
        return ok;
    }
    case kCmdConfigReload: {
        if (current.empty()) return 0;
        // ReportConfigLoad is used for failure only, so a reload does not open AutoRun.
        int ok = ReadConfig(current, kFullLoad);
        if (ok)
            Status("Config Reloaded", false);
        else
            ReportConfigLoad(0, false, false);
        return ok;
    }
    default:
        return ConfigFileMenu(id);
    }
}

int ConfigLoadChosen(const std::string& path) {
    if (path.empty()) {
        ReportConfigLoad(0, false, true);
        return 0;
    }
    SetCurrentConfigPath(path);
    int ok = ReadConfig(path, kFullLoad);
    ReportConfigLoad(ok, false, false);
    return ok;
}

int ConfigMergeChosen(const std::string& path, uint32_t sections) {
    const bool clipboard = (sections & kMergeClipboard) != 0;
    // A mask without section bits must not reach ReadConfig: 0 would be a full load that replaces
    // everything. With 0x40 alone nothing is chosen, while 0x41 merges [Global] from the
    // clipboard.
    if ((!clipboard && path.empty()) || !(sections & kMergeAllSections)) {
        ReportConfigLoad(0, true, true);
        return 0;
    }
    int ok = ReadConfig(path, sections);
    ReportConfigLoad(ok, true, false);
    return ok;
}

// An empty path counts as a cancel, not an error, and leaves the current path alone.
int ConfigSaveAs(const std::string& path) {
    if (path.empty()) {
        Status("Save Canceled", false);
        return 0;
    }
    SetCurrentConfigPath(path);
    int ok = WriteConfig(path);
    Status(ok ? "Config File Saved" : "Error Saving Config File!", !ok);
    return ok;
}

void InstallConfigHooks() {
    gProxyHooks.LoadConfig = HookLoadConfig;
    gProxyHooks.MatchBypass = HookMatchBypass;
}

} // namespace sievo
