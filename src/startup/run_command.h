#pragma once
// One dispatcher for every user command of the main window, whatever it comes from: a
// button, the menu bar, the tray menu or a key. What needs a window (file dialogs, the about
// box, the log window) is asked of the desktop through CommandUi; everything else runs here.

#include "config/config_file.h"
#include "core/settings_flags.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace sievo {

// Window flags of the main window (AppState::WinFlags), besides start-up's own.
inline constexpr uint32_t kWinMenuHint = 0x1;    // the status line shows a menu hint
inline constexpr uint32_t kWinTrayPresent = 0x4; // the tray icon is shown
inline constexpr uint32_t kWinBusy = 0x8;        // a command is being carried out

// Command ids (the configuration ones are in config/config_load.h).
inline constexpr int kCmdFilterHtml = 1001;
inline constexpr int kCmdFilterHeadersOut = 1002;
inline constexpr int kCmdFilterHeadersIn = 1003;
inline constexpr int kCmdFreezeGif = 1004;
inline constexpr int kCmdEnableProxy = 1005;
inline constexpr int kCmdBypass = 1007;
inline constexpr int kCmdAbort = 1008;
inline constexpr int kCmdLogWindow = 1013;
inline constexpr int kCmdWebFilters = 1014;
inline constexpr int kCmdHeaderFilters = 1015;
inline constexpr int kCmdConfigDialog = 1016;
inline constexpr int kCmdProxyDialog = 1017;
inline constexpr int kCmdExit = 40003;
inline constexpr int kCmdAbout = 40005;
inline constexpr int kCmdAutoRun = 40021;
inline constexpr int kCmdHelp = 40025;
inline constexpr int kCmdShowWindow = 40036;
inline constexpr int kCmdViewFile = 40048;
inline constexpr int kCmdMakerPage = 40053;
inline constexpr int kCmdMakerMail = 40054;
inline constexpr int kCmdInfoPage = 40061;
inline constexpr int kCmdReloadLists = 40100;
inline constexpr int kCmdProxyFirst = 6000;
inline constexpr int kCmdProxyLast = 7999;
inline constexpr int kCmdAddUrlFirst = 8000;
inline constexpr int kCmdAddUrlLast = 8255;
inline constexpr int kCmdEditListFirst = 8256;
inline constexpr int kCmdEditListLast = 8511;

inline constexpr const char* kLoadDialogTitle = "Config Load-A-Rama!";
inline constexpr const char* kSaveDialogTitle = "Save-A-Config";
inline constexpr const char* kMergeDialogTitle = "Config Filter Merge-O-Matic";
inline constexpr const char* kViewDialogTitle = "Choose a file to view in browser";
inline constexpr const char* kMakerPage = "https://sievomat.invalid/";
inline constexpr const char* kMakerMail = "mailto:author@sievomat.invalid";

// The switches of the main window: control id and SettingsFlags bit, in control order.
struct SwitchBit {
    int id;
    uint32_t bit;
};
inline constexpr SwitchBit kFilterSwitches[] = {{kCmdFilterHtml, kSfFilterHTML},
                                                {kCmdFilterHeadersOut, kSfFilterHeadersOut},
                                                {kCmdFilterHeadersIn, kSfFilterHeadersIn},
                                                {kCmdFreezeGif, kSfFreezeGIF}};

// What a command asks of the desktop. Unset members do nothing (a file dialog then counts as
// cancelled).
struct CommandUi {
    enum FileDialog { kLoad, kSaveAs, kView };
    // The chosen path, "" when cancelled.
    std::string (*choose_file)(FileDialog kind) = nullptr;
    // The merge dialog: the path and the sections chosen (kMerge... bits); false when cancelled.
    bool (*choose_merge)(std::string* path, uint32_t* sections) = nullptr;
    void (*open_log)() = nullptr;
    void (*about_box)() = nullptr;
    // Closes the main window the way its close box would with no tray (asks about changes).
    void (*exit)() = nullptr;
    // Shows switches, menu states, title and tray picture again.
    void (*refresh)() = nullptr;
    // After the AutoRun entry started: the main window's close command.
    void (*after_auto_run)() = nullptr;
    // The dialogs of later windows; unset until they exist.
    void (*open_dialog)(int id) = nullptr;
};
extern CommandUi gCommandUi;

// Carries out one command. Returns 1 when the id is a command, 0 for an unknown id.
int RunCommand(int id);
// RunCommand as the main window runs it: marks a command as being carried out around it, then
// shows the window's state again.
int HandleCommand(int id);
// True while HandleCommand runs (any thread may ask).
bool CommandRunning();

// The help page of a topic (empty: "Contents") in the program folder's help/.
std::string HelpPagePath(const std::string& topic);
// Opens it on the desktop; what the desktop answered.
int ShowHelp(const std::string& topic);
// "The Sievomat - " and the current configuration's name without folder and extension.
std::string MainTitle();
// The tray tip made from a title: "Sievomat <name>", at most 34 characters.
std::string TrayTip(const std::string& title);

// Fills the request cycle's hook that asks whether a command runs now.
void InstallCommandHooks();

} // namespace sievo
