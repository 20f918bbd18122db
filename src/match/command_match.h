#pragma once
// The matching-context side of every $COMMAND (and of the URL parts "\h" "\p" "\a" "\q" "\u"),
// called by both matchers.

#include "match/match_state.h"

#include <cstdint>

namespace sievo {

// cmd points at the command's kOpCommand byte. Returns the new position, or nullptr when the
// command fails; on success st.code is left at the code after the command.
const char* CommandMatch(MatchState& st, const char* pos, const uint8_t* cmd);

} // namespace sievo
