/*
 * Turns the edited rows into the live list, but only while holding the set's gate with no filter
 * run in progress. WaitUntilUnused returns true with that gate held, and FiltersCommit leaves it
 * once the list is relinked and the dropped records are freed. If the user goes back, neither the
 * work list nor the live list has been touched.
 */
#include "core/settings_flags.h"
#include "filters/filter_work_list.h"
#include "filters/header_filters.h"
#include "filters/web_filters.h"
#include "match/web_filters_in_use.h"
#include "platform/lock_table.h"
#include "platform/ui_seam.h"
#include "proxy/header_filters_in_use.h"
#include "proxy/listener.h"

#include <string>

namespace sievo {

namespace {

enum InUseAnswer { kRetry = 0, kKill = 1, kGoBack = 2 };

int GateLock(FilterSet s) {
    return s == FilterSet::Web ? kLockWebFilters : kLockHeaderFilters;
}

// Enters the set's gate; true (gate held) when no filter run is in progress.
bool EnterIfUnused(FilterSet s) {
    // The use count is read inside the gate, and on success the gate stays held, so the caller
    // must leave it.
    LockEnter(GateLock(s));
    if ((s == FilterSet::Web ? WebFiltersInUse(0) : HeaderFiltersInUse(0)) == 0) return true;
    LockLeave(GateLock(s));
    return false;
}

bool WaitUntilUnused(FilterSet s) {
    if (EnterIfUnused(s)) return true;
    enum { kStayOpen = 0, kWentBack = 1, kUnused = 2 };
    UiPrompt p;
    p.title = kFiltersInUseTitle;
    p.text = kFiltersInUseText;
    p.icon = MsgIcon::Warning;
    p.buttons = {"&Retry", "&Kill Connections", "&Go Back"};
    p.cautious = kGoBack;
    // Runs on this thread, so the gate it enters is held by this thread when the prompt ends.
    p.on_button = [s](int answer) {
        // Off the UI thread a kill answer closes nothing and acts as a retry.
        if (answer == kKill && Ui().OnUiThread())
            KillConnections(true);
        else if (answer != kRetry && answer != kKill)
            return int(kWentBack);
        return EnterIfUnused(s) ? int(kUnused) : int(kStayOpen);
    };
    return Ui().PromptUntil(p) == kUnused;
}

int FreeAll(std::vector<Pattern*>& v) {
    int n = static_cast<int>(v.size());
    for (Pattern* p : v)
        std::unique_ptr<Pattern> owned(p); // out of every list now
    v.clear();
    return n;
}

} // namespace

int FiltersCommit(FilterWorkList& w) {
    if (!w.changed) return 1;
    if (!WaitUntilUnused(w.set)) return 0;
    SettingsFlags |= kSfConfigChanged;
    Pattern*& live = LiveFilterList(w.set);
    // Relinking starts from an empty list, so records cut or discarded simply are not linked
    // again. With no rows the live list stays null.
    live = nullptr;
    int placed = 0;
    if (w.set == FilterSet::Web) {
        Pattern* prev = nullptr;
        for (Pattern* p : w.rows) {
            // The live list owns the record from here, so the work list's destructor must no
            // longer free it.
            p->flags &= ~kPatEdited;
            p->prev = prev;
            p->next = nullptr;
            (prev ? prev->next : live) = p;
            prev = p;
            ++placed;
        }
    } else {
        for (Pattern* p : w.rows) {
            p->flags &= ~kPatEdited;
            p->next = nullptr;
            InsertHeaderFilter(live, std::unique_ptr<Pattern>(p));
            ++placed;
        }
    }
    // Has to follow the relinking and stay inside the gate, since these records may have been in
    // the live list until now.
    int freed = FreeAll(w.cut) + FreeAll(w.discard);
    LockLeave(GateLock(w.set));
    if (placed + freed != w.total)
        AppErrorBox("Total " + std::to_string(w.total) + "\nProcessed " + std::to_string(placed + freed));
    // Both vectors are empty now, so only the placed rows count towards the next commit.
    w.total = placed;
    w.changed = false;
    return 1;
}

} // namespace sievo
