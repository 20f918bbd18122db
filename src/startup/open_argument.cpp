#include "startup/open_argument.h"

#include "config/config_load.h"
#include "log/log.h"
#include "platform/ui_seam.h"
#include "startup/app_main.h"
#include "startup/app_state.h"
#include "startup/auto_run.h"

namespace sievo {

void OpenArgument(std::string text) {
    if (LogWants(kLogAny)) LogPost(("WArgument received from a second start: [" + text + "]").c_str());
    Ui().ShowMainWindow();
    bool config = IsConfigArg(text);
    if (!text.empty() && !config) {
        gApp.CmdArg = text;
        gApp.WinFlags |= kWinArgPending;
        RunAutoRun(gApp);
        return;
    }
    if (LoadConfig(text)) ApplyPortOverride();
}

} // namespace sievo
