#pragma once
// Blocklists live above the matching engine; the compiler and the command runtime reach them
// through these hooks, which the blocklist code fills at start-up. An empty hook behaves as
// "no such list": FindBlockList gives -1, MatchBlockList none, AppendBlockList 0.

#include "match/match_state.h"

namespace sievo {

struct BlockListHooks {
    // Index of the list of that name (blanks around it ignored, case-insensitive), adding an
    // empty list when add is set; -1 when there is none or the name is too long.
    int (*find)(const char* name, int add);
    // The $LST lookup at st.position: end of the matching entry, or nullptr.
    const char* (*match)(int index, MatchState& st);
    // Adds a line to the list; 1, or 0 when there is no list at all.
    int (*append)(int index, const char* text, int force);
};

extern BlockListHooks gBlockListHooks;

[[nodiscard]] inline int HookFindBlockList(const char* name, int add) {
    return gBlockListHooks.find ? gBlockListHooks.find(name, add) : -1;
}
inline const char* HookMatchBlockList(int index, MatchState& st) {
    return gBlockListHooks.match ? gBlockListHooks.match(index, st) : nullptr;
}
[[nodiscard]] inline int HookAppendBlockList(int index, const char* text, int force) {
    return gBlockListHooks.append ? gBlockListHooks.append(index, text, force) : 0;
}

} // namespace sievo
