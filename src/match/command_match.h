#pragma once
// The matching-context side of every $COMMAND (and of the URL parts "\h" "\p" "\a" "\q" "\u"),
// called by both matchers.

#include "match/match_state.h"
#include "match/replace_code.h"

#include <cstdint>

namespace sievo {

// cmd points at the command's kOpCommand byte. Returns the new position, or nullptr when the
// command fails; on success st.code is left at the code after the command.
const char* CommandMatch(MatchState& st, const char* pos, const uint8_t* cmd);

// Whether the command at cmd looks at the text being matched (the URL parts, $LST, $AV, $NEST
// and a $TST of the text); the others hold or fail without a byte of it.
inline bool CommandReadsText(const uint8_t* cmd) {
    switch (cmd[1]) {
    case kCmdHost:
    case kCmdPath:
    case kCmdFrag:
    case kCmdQuery:
    case kCmdUrl:
    case kCmdList:
    case kCmdTestValue:
    case kCmdAttr:
    case kCmdNest:
        return true;
    default:
        return false;
    }
}

} // namespace sievo
