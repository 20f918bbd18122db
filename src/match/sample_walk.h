#pragma once
// One walk of a filter over a sample text held in memory, the way the web page filtering
// engine walks a page: the mask test, the bounds, the match at each candidate position within
// the limit, and the replacement in place of the matched text. A header or URL test tries
// the first position only. The match test uses it; the engine may share it.

#include "match/match_expr.h"
#include "match/match_state.h"
#include "match/replace_code.h"

#include <string_view>

namespace sievo {

struct SampleWalk {
    const MatchExpr* expr = nullptr;
    const MatchExpr* bounds = nullptr;
    const ReplaceCode* replacement = nullptr;
    bool has_replacement = false; // without one a match only reports itself
    bool web = false;             // a web filter walk: every position is tried
    int limit = 0;                // bytes a match may cover from its start
};

struct WalkOutput {
    char* area; // the filtered sample, NUL-terminated
    int size;   // bytes of area; at most size - 1 are written
    int length = 0;
    int matches = 0;
};

// Walks the sample (NUL-terminated at its end) once with st. The state's connections, tag
// and flags are the caller's; the walk resets it where the engine would.
void WalkSample(MatchState& st, const SampleWalk& w, std::string_view sample, WalkOutput& out);

} // namespace sievo
