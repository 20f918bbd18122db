#pragma once
// Loading configurations the way the program's commands do: at start-up, from the command
// line, by URL, from the main window's load, merge, save and reload commands and its menu of
// configuration files, with their status messages.

#include "config/config_file.h"

#include <string>
#include <string_view>
#include <vector>

namespace sievo {

inline constexpr const char* kStartupLoadError = "Error Loading Default Configuration!";
// Command ids of the main window's configuration commands.
inline constexpr int kCmdConfigLoad = 40001;
inline constexpr int kCmdConfigSaveAs = 40002;
inline constexpr int kCmdConfigSaveDefault = 40004;
inline constexpr int kCmdConfigReloadDefault = 40006;
inline constexpr int kCmdConfigSaveChanges = 40016;
inline constexpr int kCmdConfigReload = 40017;
inline constexpr int kCmdConfigMerge = 40038;
inline constexpr int kConfigMenuFirstId = 9000;
inline constexpr int kConfigMenuLastId = 9999;

// Full load of a configuration file; an empty path loads default.cfg of the program folder.
// On success the path becomes the current configuration. A failure is reported on the main
// window's status line ("Error reading config file!"). Returns 1 or 0.
[[nodiscard]] int LoadConfig(std::string_view path, IdleWait wait = IdleWait::Prompt);

// LoadConfig at start-up, before the main window exists. A failure shows the box "Error
// Loading Default Configuration!" and leaves the full-load values with no filters, lists or
// proxies. From here on loads let the user interface apply what they changed.
[[nodiscard]] int LoadStartupConfig(std::string_view path);

// The outcome of a load or merge on the status line: "--- New Config File Loaded ---" or
// "--- Filters Merged ---" (then the AutoRun text is opened when EnableAutoRun is on), "---
// Load Canceled ---" or "--- Merge Canceled ---", or "--- Error reading config file! ---".
void ReportConfigLoad(int outcome, bool merge, bool cancelled);

// The configuration files in the folder of the current configuration: the *.cfg files, then
// the *.svmat files, numbered from 9000, as the menu lists them.
struct ConfigMenuItem {
    int id;
    std::string label; // the file name
    std::string path;
};
std::vector<ConfigMenuItem> ConfigFileMenu();
// Loads the file of that number (the list is read again); on success it becomes the current
// configuration. Reports the outcome. 1 when loaded, 0 otherwise (also for an id no file has).
[[nodiscard]] int ConfigFileMenu(int id);

// The main window's commands that need no dialog: save default, reload default, save changes,
// reload. Each shows its status message. 1 on success.
[[nodiscard]] int RunConfigCommand(int id);
// The dialog commands, after the dialog: path empty means the dialog was cancelled.
// Load: the chosen path becomes current even when reading it fails.
[[nodiscard]] int ConfigLoadChosen(const std::string& path);
// Merge: sections as MergeSections (kMergeClipboard reads the clipboard, path unused); no
// section chosen counts as cancelled. The current path stays.
[[nodiscard]] int ConfigMergeChosen(const std::string& path, uint32_t sections);
// Save as: the path becomes current, then it is written.
[[nodiscard]] int ConfigSaveAs(const std::string& path);

// Fills the request cycle's hooks: the BypassURL test and loads asked for by URL.
void InstallConfigHooks();

} // namespace sievo
