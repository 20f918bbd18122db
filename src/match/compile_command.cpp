// The $COMMAND compiler: name lookup in the command table, and the size of every command's
// operands for the code that walks over them.

#include "match/compile_command.h"

#include "match/compile_command_args.h"

#include <cstring>
#include <iterator>

namespace sievo {

namespace {

using namespace command_args;

// The bits equal kCtxMatch (1) and kCtxReplace (2), because CompileCommand tests them against its
// ctx argument; 3 allows both.
constexpr uint8_t M = 1, R = 2, MR = 3;

// One row per command name. Several names can share a kind; sub then tells them apart in the
// written code, and 0 means the row supplies no letter.
struct CmdDef {
    const char* name;
    uint8_t ctx;
    uint8_t kind;
    char sub;
    ArgFn fn;
};

// Names must be unique and in capitals, since UnknownCommand collects only A to Z. A new kind also
// needs its operand size in CommandEnd. TST has no letter here because ArgTest picks the record
// letter itself, and it may replace the kind with kCmdTestValue.
const CmdDef kCommands[] = {
    {"TYPE", M, kCmdType, 0, ArgType},
    {"SET", MR, kCmdSet, 0, ArgSet},
    {"LST", MR, kCmdList, 0, ArgList},
    {"CON", M, kCmdCon, 0, ArgCon},
    {"IHDR", MR, kCmdTest, 'I', ArgHeader},
    {"OHDR", MR, kCmdTest, 'O', ArgHeader},
    {"URL", MR, kCmdTest, 'U', ArgPattern},
    {"JUMP", MR, kCmdJump, 0, ArgText},
    {"RDIR", MR, kCmdRdir, 0, ArgText},
    {"FILTER", MR, kCmdFilter, 0, ArgTruth},
    {"UESC", R, kCmdUesc, 0, ArgText},
    {"WESC", R, kCmdWesc, 0, ArgText},
    {"USEPROXY", MR, kCmdUseProxy, 0, ArgTruth},
    {"SETPROXY", MR, kCmdSetProxy, 0, ArgSetProxy},
    {"AVQ", M, kCmdAttr, 'Q', ArgPattern},
    {"AV", M, kCmdAttr, 'V', ArgPattern},
    {"INEST", M, kCmdNest, 'I', ArgNest},
    {"NEST", M, kCmdNest, 'N', ArgNest},
    {"STOP", MR, kCmdStop, 0, ArgBare},
    {"ESC", R, kCmdEsc, 0, ArgText},
    {"LOG", MR, kCmdLog, 0, ArgText},
    {"ALERT", MR, kCmdAlert, 0, ArgText},
    {"CONFIRM", MR, kCmdConfirm, 0, ArgText},
    {"ADDLST", MR, kCmdAddList, 0, ArgAddList},
    {"ADDLSTBOX", MR, kCmdAddList, 0, ArgAddListBox},
    {"LOCK", MR, kCmdLock, 'L', ArgBare},
    {"UNLOCK", MR, kCmdLock, 'U', ArgBare},
    {"DTM", R, kCmdDtm, 0, ArgDtm},
    {"ASK", MR, kCmdAsk, 0, ArgAsk},
    {"FILE", R, kCmdFile, 0, ArgText},
    {"EXEC", MR, kCmdExec, 0, ArgText},
    {"RESP", MR, kCmdTest, 'R', ArgPattern},
    {"KEYCHK", MR, kCmdKeyChk, 0, ArgKeyChk},
    {"GET", R, kCmdGet, 0, ArgGet},
    {"TST", MR, kCmdTest, 0, ArgTest},
};

} // namespace

int CompileCommand(const char*& cursor, CodeWriter& out, int ctx) {
    const CmdDef* def = nullptr;
    size_t name_len = 0;
    for (int i = static_cast<int>(std::size(kCommands)) - 1; i >= 0; --i) {
        size_t n = std::strlen(kCommands[i].name);
        // Requiring "(" right after the name keeps a short name from matching a longer one: on
        // "AVQ(" the row "AV" finds "Q" and is passed over.
        if (std::strncmp(cursor, kCommands[i].name, n) == 0 && cursor[n] == '(') {
            def = &kCommands[i];
            name_len = n;
            break;
        }
    }
    if (!def || !(def->ctx & ctx)) return 0;
    const char* b = cursor + name_len + 1;
    const char* e = FindCloseParen(b);
    if (!e) return 0;
    // Argument routines may write part of their code before they find a fault. Going back to this
    // mark drops those bytes, so they need no cleanup of their own.
    uint32_t mark = out.pos;
    bool was_over = out.over;
    CmdArgs a{b, e, out, def->kind, def->sub};
    int level = def->fn(a);
    // Only an overflow that began in this command counts here; one that was already set is left
    // for the caller to see.
    if (level <= 0 || (out.over && !was_over)) {
        out.pos = mark;
        out.over = was_over;
        return 0;
    }
    cursor = e + 1;
    if (*cursor == ';') ++cursor;
    // Routines return 1 for "no special need"; it is raised to the minimum of 2 promised to
    // callers.
    return level < 2 ? 2 : level;
}

// Operands start after the opcode and the kind byte. Each case must mirror what the argument
// routine writes, or a walk over the code loses its place.
const uint8_t* CommandEnd(const uint8_t* cmd) {
    const uint8_t* p = cmd + 2;
    switch (cmd[1]) {
    case kCmdType:
    case kCmdList:
    case kCmdFilter:
    case kCmdUseProxy:
    case kCmdLock:
        return p + 1;
    case kCmdSet:
        p = *p == 'V' ? NameSkip(p + 1) : p + 2;
        return p + ReplaceSpan(p);
    case kCmdCon:
        return p + 6;
    case kCmdTest:
    case kCmdTestValue:
    case kCmdAttr:
        // The length sits after the record letter and counts from its own first byte, hence p + 1
        // twice.
        return p + 1 + GetU16(p + 1);
    case kCmdJump:
    case kCmdRdir:
    case kCmdUesc:
    case kCmdWesc:
    case kCmdEsc:
    case kCmdLog:
    case kCmdAlert:
    case kCmdConfirm:
    case kCmdFile:
    case kCmdExec:
        return p + ReplaceSpan(p);
    case kCmdSetProxy:
    case kCmdNest:
    case kCmdAsk:
        return p + GetU16(p);
    case kCmdAddList:
        // 'N' and 'G' are each followed by a list byte. The 'G' form then has 'T' with an extra
        // text, or 'N' without one, before the last text.
        if (*p == 'N') return p + 2 + ReplaceSpan(p + 2);
        p += 2;
        p = *p == 'T' ? p + 1 + ReplaceSpan(p + 1) : p + 1;
        return p + ReplaceSpan(p);
    case kCmdDtm:
    case kCmdKeyChk:
        // These operands are a run of nonzero bytes closed by a 0.
        while (*p)
            ++p;
        return p + 1;
    case kCmdGet:
        return NameSkip(p);
    default: // the URL parts and $STOP have no operands
        return p;
    }
}

std::string UnknownCommand(std::string_view text) {
    // The search resumes one byte after each "$", so commands nested in arguments are checked as
    // well. Context plays no part: a command allowed only in replacements counts as known
    // everywhere.
    for (std::size_t at = text.find('$'); at != std::string_view::npos; at = text.find('$', at + 1)) {
        std::size_t end = at + 1;
        while (end < text.size() && text[end] >= 'A' && text[end] <= 'Z')
            ++end;
        if (end == at + 1 || end >= text.size() || text[end] != '(') continue;
        const std::string_view name = text.substr(at + 1, end - at - 1);
        bool known = false;
        for (const CmdDef& c : kCommands)
            known = known || name == c.name;
        if (!known) return std::string(name);
    }
    return {};
}

} // namespace sievo
