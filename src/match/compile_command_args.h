#pragma once
// The argument routines of the command table: each reads the text between a command's
// parentheses and writes the command's code. They return the level the command needs, or 0
// when the text does not fit the command's form.

#include "match/compile_common.h"
#include "match/replace_code.h"

namespace sievo::command_args {

struct CmdArgs {
    const char* b; // first byte inside the parentheses
    const char* e; // the closing ")"
    CodeWriter& w;
    uint8_t kind;
    char sub; // record letter of the row ('I', 'O', 'U', 'R', 'V', 'Q', 'L', 'U', ...)
};

using ArgFn = int (*)(CmdArgs& a);

int ArgType(CmdArgs& a);
int ArgSet(CmdArgs& a);
int ArgList(CmdArgs& a);
int ArgCon(CmdArgs& a);
int ArgHeader(CmdArgs& a);
int ArgPattern(CmdArgs& a); // "URL", "RESP", "AV", "AVQ"
int ArgText(CmdArgs& a);
int ArgTruth(CmdArgs& a);
int ArgSetProxy(CmdArgs& a);
int ArgNest(CmdArgs& a);
int ArgBare(CmdArgs& a);
int ArgAddList(CmdArgs& a);
int ArgAddListBox(CmdArgs& a);
int ArgDtm(CmdArgs& a);
int ArgAsk(CmdArgs& a);
int ArgKeyChk(CmdArgs& a);
int ArgGet(CmdArgs& a);
int ArgTest(CmdArgs& a);

} // namespace sievo::command_args
