#pragma once
// The $COMMAND families, shared by the matching side (CommandMatch) and the replacement side
// (ExpandReplace). ops points just after a command's kind byte. Unless said otherwise a
// function returns 1 when the command's test is true or its action was done, else 0; the
// callers turn that into "zero-width or fail" (matching) or "go on or stop" (replacement).

#include "match/match_state.h"

#include <cstdint>

namespace sievo {

// Message texts and titles of the commands.
inline constexpr const char* kAlertTitle = "The Sievomat Says...";
inline constexpr const char* kAskTitle = "The Sievomat Asks...";
inline constexpr const char* kListTooDeep = "Recursive blocklist call too deep!";
inline constexpr const char* kListAddFailed = "Failed to add new entry to block list!";
// A $JUMP / $RDIR log line is cut here.
inline constexpr int kJumpLogLine = 255;
// $FILE error lines are built in a text limited to this.
inline constexpr int kFileErrorLine = 512;

// Variables and tests (commands_vars.cpp).
int CmdSet(MatchState& st, const uint8_t* ops);
int CmdTest(MatchState& st, const uint8_t* ops);
// The input at pos must equal the test's value (without case): the position after it.
const char* CmdTestValue(MatchState& st, const char* pos, const uint8_t* ops);

// The request (commands_request.cpp).
const char* CmdUrlPart(MatchState& st, const char* pos, uint8_t kind);
int CmdType(MatchState& st, const uint8_t* ops);
int CmdCon(MatchState& st, const uint8_t* ops);
int CmdJump(MatchState& st, const uint8_t* ops, bool jump);
int CmdFilter(MatchState& st, const uint8_t* ops);
int CmdUseProxy(MatchState& st, const uint8_t* ops);
int CmdSetProxy(MatchState& st, const uint8_t* ops);

// Page text (commands_text.cpp).
const char* CmdAttr(MatchState& st, const char* pos, const uint8_t* ops);
const char* CmdNest(MatchState& st, const char* pos, const uint8_t* ops);

// Lists and filters (commands_lists.cpp).
// The $LST lookup at pos: the end of the matching entry, or nullptr.
const char* CmdList(MatchState& st, const char* pos, int list);
// $LST in a replacement: the lookup over the request URL from the host on.
int CmdListUrl(MatchState& st, int list);
int CmdStop(MatchState& st);
int CmdAddList(MatchState& st, const uint8_t* ops);
int CmdAsk(MatchState& st, const uint8_t* ops);

// Prompts, log, programs, keys and the prompt lock (commands_prompt.cpp).
int CmdLock(MatchState& st, const uint8_t* ops);
int CmdAlert(MatchState& st, const uint8_t* ops);
int CmdConfirm(MatchState& st, const uint8_t* ops);
int CmdLog(MatchState& st, const uint8_t* ops);
int CmdExec(MatchState& st, const uint8_t* ops);
int CmdKeyChk(MatchState& st, const uint8_t* ops);

} // namespace sievo
