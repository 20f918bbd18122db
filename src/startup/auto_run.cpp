/*
 * Recognises configuration file arguments and starts the AutoRun entry. RunAutoRun keeps its state
 * in AppState: the pending argument is marked by a flag in WinFlags, and the process id of the
 * last start lets the next call raise the program instead of starting it twice.
 */
#include "startup/auto_run.h"

#include "log/log.h"
#include "platform/posix.h"
#include "platform/program_folder.h"
#include "platform/ui_seam.h"

#include <vector>

namespace sievo {
namespace {

// Only s is folded to lower case, so ext must be given in lower case.
bool EndsWithNoCase(const std::string& s, const char* ext) {
    std::string e = ext;
    if (s.size() < e.size()) return false;
    for (size_t i = 0; i < e.size(); ++i) {
        char c = s[s.size() - e.size() + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != e[i]) return false;
    }
    return true;
}

} // namespace

bool IsConfigArg(std::string& arg) {
    if (arg.size() >= 2 && arg.front() == '"' && arg.back() == '"') arg = arg.substr(1, arg.size() - 2);
    size_t dot = arg.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = arg.substr(dot);
    // The length picks the one extension to compare: "My.CFG" gives ".CFG", 4 characters, and
    // matches.
    return ext.size() == 4 ? EndsWithNoCase(ext, ".cfg") : ext.size() == 6 && EndsWithNoCase(ext, ".svmat");
}

void RunAutoRun(AppState& state) {
    static constexpr uint8_t kCtrl[] = {kVkCtrl};
    if (state.AutoRun.empty() || Ui().KeysHeld(kCtrl)) return;
    std::string program = ProgramPath(state.AutoRun);
    if (!FileExists(program)) {
        (void)ShellOpen(state.AutoRun); // optional
        return;
    }
    // The argument goes to the program as one argv element: no shell ever sees it.
    std::vector<std::string> argv{program};
    if (state.WinFlags & kWinArgPending) {
        // Cleared here so that a later AutoRun does not pass the same argument again.
        state.WinFlags &= ~kWinArgPending;
        argv.push_back(state.CmdArg);
    }
    if (state.AutoRunPid > 0 && Ui().ProgramAlive(state.AutoRunPid)) {
        Ui().ProgramRaise(state.AutoRunPid);
        return;
    }
    pid_t pid = SpawnProcess(argv, false);
    if (pid > 0) {
        state.AutoRunPid = pid;
    } else {
        state.AutoRunPid = 0;
        if (LogWants(kLogAny)) LogPost(("RCan't start AutoRun program " + program).c_str());
    }
}

} // namespace sievo
