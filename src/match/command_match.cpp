/*
 * Runs one compiled command at a text position. The byte after the opcode selects the command, and
 * the bytes from cmd + 2 go to its function as operands. Functions that read text return the new
 * position themselves; those that only test or act return a truth value, which becomes either the
 * unchanged position or a failure. The matcher's code pointer moves past the command only on
 * success.
 */
#include "match/command_match.h"

#include "match/commands.h"
#include "match/replace_code.h"

namespace sievo {

namespace {

// A test or action: zero-width when it holds, else the match fails here.
const char* ZeroWidth(int ok, const char* pos) {
    return ok ? pos : nullptr;
}

const char* Dispatch(MatchState& st, const char* pos, uint8_t kind, const uint8_t* ops) {
    switch (kind) {
    case kCmdHost:
    case kCmdPath:
    case kCmdFrag:
    case kCmdQuery:
    case kCmdUrl:
        return CmdUrlPart(st, pos, kind);
    case kCmdType:
        return ZeroWidth(CmdType(st, ops), pos);
    case kCmdSet:
        return ZeroWidth(CmdSet(st, ops), pos);
    case kCmdList:
        // The operand is the list number itself, so the lookup gets the byte and not the operand
        // pointer.
        return CmdList(st, pos, ops[0]);
    case kCmdCon:
        return ZeroWidth(CmdCon(st, ops), pos);
    case kCmdTest:
        return ZeroWidth(CmdTest(st, ops), pos);
    case kCmdTestValue:
        return CmdTestValue(st, pos, ops);
    case kCmdJump:
        // $JUMP and $RDIR share one function; the last argument tells them apart.
        return ZeroWidth(CmdJump(st, ops, true), pos);
    case kCmdRdir:
        return ZeroWidth(CmdJump(st, ops, false), pos);
    case kCmdFilter:
        return ZeroWidth(CmdFilter(st, ops), pos);
    case kCmdUseProxy:
        return ZeroWidth(CmdUseProxy(st, ops), pos);
    case kCmdSetProxy:
        return ZeroWidth(CmdSetProxy(st, ops), pos);
    case kCmdAttr:
        return CmdAttr(st, pos, ops);
    case kCmdNest:
        return CmdNest(st, pos, ops);
    case kCmdStop:
        return ZeroWidth(CmdStop(st), pos);
    case kCmdAddList:
        return ZeroWidth(CmdAddList(st, ops), pos);
    case kCmdLock:
        return ZeroWidth(CmdLock(st, ops), pos);
    case kCmdAlert:
        return ZeroWidth(CmdAlert(st, ops), pos);
    case kCmdConfirm:
        return ZeroWidth(CmdConfirm(st, ops), pos);
    case kCmdLog:
        return ZeroWidth(CmdLog(st, ops), pos);
    case kCmdAsk:
        return ZeroWidth(CmdAsk(st, ops), pos);
    case kCmdExec:
        return ZeroWidth(CmdExec(st, ops), pos);
    case kCmdKeyChk:
        return ZeroWidth(CmdKeyChk(st, ops), pos);
    default:
        return nullptr; // replacement-only commands are never compiled into an expression
    }
}

} // namespace

const char* CommandMatch(MatchState& st, const char* pos, const uint8_t* cmd) {
    // Without connections (a plain text test) there is no request for any command to act on.
    if (!st.output) return nullptr;
    const char* r = Dispatch(st, pos, cmd[1], cmd + 2);
    // Set after the dispatch and computed from cmd, because commands run nested expressions that
    // use st.code for themselves.
    if (r) st.code = CommandEnd(cmd);
    return r;
}

} // namespace sievo
