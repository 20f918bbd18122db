/*
 * Carries out user commands by id. HandleCommand wraps RunCommand with the busy marks and a
 * refresh; RunCommand handles single ids itself and leaves id ranges to RunRanged. File choices
 * and windows go through the function pointers of gCommandUi, which are tested before each call
 * because they may be unset. Changes to the filter switches are marked in gApp.WinFlags, and a
 * successful load or save clears that mark.
 */
#include "startup/run_command.h"

#include "config/config_load.h"
#include "core/app_state.h"
#include "core/request_info.h"
#include "filters/blocklist.h"
#include "filters/info_pages.h"
#include "match/command_hooks.h"
#include "platform/program_folder.h"
#include "platform/ui_seam.h"
#include "proxy/listener.h"
#include "proxy/proxy_hooks.h"
#include "startup/auto_run.h"
#include "startup/view_in_browser.h"
#include "upstream/proxy_menu.h"

namespace sievo {

CommandUi gCommandUi;

namespace {

// A count rather than a flag, so a command started inside another does not end the outer one's
// running state; atomic because other threads may read it.
std::atomic<int> gRunning{0};

bool InRange(int id, int first, int last) {
    return id >= first && id <= last;
}

// A load or save that worked: the switches match the file again.
int Saved(int ok) {
    // A failed load or save leaves the mark, since the switches may still differ from the file.
    if (ok) gApp.WinFlags &= ~kWinSwitchesChanged;
    return ok;
}

std::string Chosen(CommandUi::FileDialog kind) {
    return gCommandUi.choose_file ? gCommandUi.choose_file(kind) : std::string();
}

// kCmdEnableProxy is not in kFilterSwitches, so its bit is flipped apart from the loop. The mark
// is set even when a second flip brings back the old value.
int FlipSwitch(int id) {
    for (const SwitchBit& s : kFilterSwitches)
        if (s.id == id) SettingsFlags ^= s.bit;
    if (id == kCmdEnableProxy) SettingsFlags ^= kSfEnableProxy;
    gApp.WinFlags |= kWinSwitchesChanged;
    return 1;
}

int MergeChosen() {
    std::string path;
    uint32_t sections = 0;
    // A missing or cancelled dialog still reaches ConfigMergeChosen, with an empty path and no
    // sections.
    if (!gCommandUi.choose_merge || !gCommandUi.choose_merge(&path, &sections))
        return ConfigMergeChosen("", 0);
    return ConfigMergeChosen(path, sections);
}

// Returns 1 for an id inside a range whatever the action answered, since the result only says
// whether the id is known. Block list ids become indexes from 0: id 8258 less 8256 opens list 2.
int RunRanged(int id) {
    if (InRange(id, kCmdProxyFirst, kCmdProxyLast)) {
        (void)ProxyMenuChoose(id); // optional
        return 1;
    }
    if (InRange(id, kCmdAddUrlFirst, kCmdAddUrlLast)) {
        (void)HookAddUrlDialog(id - kCmdAddUrlFirst, nullptr, nullptr); // reported
        return 1;
    }
    if (InRange(id, kCmdEditListFirst, kCmdEditListLast)) {
        (void)OpenBlockListFile(id - kCmdEditListFirst); // optional
        return 1;
    }
    if (InRange(id, kConfigMenuFirstId, kConfigMenuLastId)) {
        Saved(ConfigFileMenu(id));
        return 1;
    }
    return 0;
}

} // namespace

int RunCommand(int id) {
    switch (id) {
    case kCmdFilterHtml:
    case kCmdFilterHeadersOut:
    case kCmdFilterHeadersIn:
    case kCmdFreezeGif:
    case kCmdEnableProxy:
        return FlipSwitch(id);
    case kCmdBypass:
        SettingsFlags ^= kSfEnable;
        if (SettingsFlags & kSfSysTray) Ui().TraySet(true);
        return 1;
    case kCmdAbort:
        KillConnections(true);
        return 1;
    case kCmdLogWindow:
        if (gCommandUi.open_log) gCommandUi.open_log();
        return 1;
    case kCmdWebFilters:
    case kCmdHeaderFilters:
    case kCmdConfigDialog:
    case kCmdProxyDialog:
        if (gCommandUi.open_dialog) gCommandUi.open_dialog(id);
        return 1;
    case kCmdConfigLoad:
        Saved(ConfigLoadChosen(Chosen(CommandUi::kLoad)));
        return 1;
    case kCmdConfigSaveAs:
        Saved(ConfigSaveAs(Chosen(CommandUi::kSaveAs)));
        return 1;
    case kCmdExit:
        if (gCommandUi.exit) gCommandUi.exit();
        return 1;
    case kCmdAbout:
        if (gCommandUi.about_box) gCommandUi.about_box();
        return 1;
    case kCmdConfigSaveDefault:
    case kCmdConfigSaveChanges:
    case kCmdConfigReload:
    case kCmdConfigReloadDefault:
        Saved(RunConfigCommand(id));
        // Whatever the reload did, the switches shown must be those now in force.
        if (id == kCmdConfigReload || id == kCmdConfigReloadDefault) gApp.WinFlags &= ~kWinSwitchesChanged;
        return 1;
    case kCmdAutoRun:
        // Returns early so that after_auto_run does not close the window when nothing is set to
        // start.
        if (gApp.AutoRun.empty()) return 1;
        RunAutoRun(gApp);
        // Without a tray the close command would end the program: the window stays instead.
        if ((gApp.WinFlags & kWinTrayPresent) && gCommandUi.after_auto_run) gCommandUi.after_auto_run();
        return 1;
    case kCmdHelp:
        ShowHelp("");
        return 1;
    case kCmdShowWindow:
        Ui().ShowMainWindow();
        return 1;
    case kCmdConfigMerge:
        MergeChosen();
        return 1;
    case kCmdViewFile: {
        std::string path = Chosen(CommandUi::kView);
        if (!path.empty()) (void)ViewInBrowser(path); // optional
        return 1;
    }
    case kCmdMakerPage:
        (void)ShellOpen(kMakerPage); // optional
        return 1;
    case kCmdMakerMail:
        (void)ShellOpen(kMakerMail); // optional
        return 1;
    case kCmdInfoPage:
        (void)ShellOpen(std::string("http://") + kLocalHostName + kInfoPrefix); // optional
        return 1;
    case kCmdReloadLists:
        (void)ReloadBlockfilesIfIdle(); // best-effort
        return 1;
    default:
        return RunRanged(id);
    }
}

int HandleCommand(int id) {
    gApp.WinFlags |= kWinBusy;
    ++gRunning;
    int known = RunCommand(id);
    --gRunning;
    gApp.WinFlags &= ~kWinBusy;
    // Comes after the marks are cleared, so the refresh finds this command finished. It runs for
    // an unknown id too.
    if (gCommandUi.refresh) gCommandUi.refresh();
    return known;
}

bool CommandRunning() {
    return gRunning.load() > 0;
}

std::string HelpPagePath(const std::string& topic) {
    return ProgramFolder() + "help/" + (topic.empty() ? std::string("Contents") : topic) + ".html";
}

int ShowHelp(const std::string& topic) {
    return Ui().OpenDocument(HelpPagePath(topic));
}

std::string MainTitle() {
    std::string name = CurrentConfigPath();
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    size_t dot = name.rfind('.');
    // A leading dot is kept, so ".cfg" stays whole, while "my.old.cfg" becomes "my.old".
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return "The Sievomat - " + name;
}

std::string TrayTip(const std::string& title) {
    // Cut first, then shortened: 40 characters less " -" and "The " leave at most 34.
    std::string tip = title.substr(0, 40);
    constexpr std::string_view kProduct = "The Sievomat";
    if (tip.starts_with(kProduct) && tip.compare(kProduct.size(), 2, " -") == 0)
        tip.erase(kProduct.size(), 2);
    // Must follow the step above, which looks for the name with "The " in front. "The Sievomat -
    // default" becomes "The Sievomat default", then "Sievomat default".
    if (tip.starts_with("The ")) tip.erase(0, 4);
    return tip;
}

void InstallCommandHooks() {
    gProxyHooks.MainWindowBusy = [] { return CommandRunning() ? 1 : 0; };
}

} // namespace sievo
