#include "startup/open_argument.h"

#include "config/config_load.h"
#include "core/app_state.h"
#include "log/log.h"
#include "platform/posix.h"
#include "platform/ui_seam.h"
#include "startup/app_main.h"
#include "startup/auto_run.h"
#include "startup/view_in_browser.h"

namespace sievo {

void OpenArgument(std::string text) {
    if (LogWants(kLogAny)) LogPost(("WArgument received from a second start: [" + text + "]").c_str());
    Ui().ShowMainWindow();
    // A second start without an argument only brings this one forward: the configuration in
    // use, with its unsaved changes, stays.
    if (text.empty()) return;
    bool config = IsConfigArg(text);
    if (!text.empty() && !config) {
        (void)ViewInBrowser(text); // best-effort
        return;
    }
    if (LoadConfig(text)) {
        ApplyPortOverride();
        ReportConfigLoad(1, false, false);
    }
}

std::string HandoverText(const std::string& arg, const std::string& cwd) {
    std::string text = arg;
    bool config = IsConfigArg(text);
    if (text.empty() || text.front() == '/' || cwd.empty()) return text;
    std::string full = cwd + (cwd.back() == '/' ? "" : "/") + text;
    return config || FileExists(full) ? full : text;
}

} // namespace sievo
