/*
 * Holds the hook table, which starts zeroed so that the inline callers take their defaults, and
 * the default add-URL box, where only OK leads to a blocklist append.
 */
#include "match/command_hooks.h"

#include "match/list_hooks.h"
#include "platform/ui_seam.h"

#include <string>

namespace sievo {

CommandHooks gCommandHooks{};

namespace {
constexpr const char* kAddUrlTitle = "Add URL to Blockfile";
constexpr const char* kAddUrlCaption = "URL to add including any wildcards \" * ? [...] \"";
} // namespace

int SeamAddUrlDialog(int list, const char* url, const char* title) {
    std::string entry = url ? url : "";
    // For blanks only, npos is turned into the full length, so the erase leaves an empty entry.
    size_t lead = entry.find_first_not_of(" \t");
    entry.erase(0, lead == std::string::npos ? entry.size() : lead);
    if (entry.empty()) return 0; // nothing to show in a box: the dialog would stay open empty
    std::string text = std::string(kAddUrlCaption) + "\n" + entry;
    int answer = UiAsk(title && *title ? title : kAddUrlTitle, text, MsgIcon::Question, {"OK", "Cancel"}, 1);
    if (answer != 0) return 0;
    return HookAppendBlockList(list, entry.c_str(), 1);
}

} // namespace sievo
