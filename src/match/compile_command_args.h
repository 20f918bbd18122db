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

[[nodiscard]] int ArgType(CmdArgs& a);
[[nodiscard]] int ArgSet(CmdArgs& a);
[[nodiscard]] int ArgList(CmdArgs& a);
[[nodiscard]] int ArgCon(CmdArgs& a);
[[nodiscard]] int ArgHeader(CmdArgs& a);
[[nodiscard]] int ArgPattern(CmdArgs& a); // "URL", "RESP", "AV", "AVQ"
[[nodiscard]] int ArgText(CmdArgs& a);
[[nodiscard]] int ArgTruth(CmdArgs& a);
[[nodiscard]] int ArgSetProxy(CmdArgs& a);
[[nodiscard]] int ArgNest(CmdArgs& a);
[[nodiscard]] int ArgBare(CmdArgs& a);
[[nodiscard]] int ArgAddList(CmdArgs& a);
[[nodiscard]] int ArgAddListBox(CmdArgs& a);
[[nodiscard]] int ArgDtm(CmdArgs& a);
[[nodiscard]] int ArgAsk(CmdArgs& a);
[[nodiscard]] int ArgKeyChk(CmdArgs& a);
[[nodiscard]] int ArgGet(CmdArgs& a);
[[nodiscard]] int ArgTest(CmdArgs& a);

} // namespace sievo::command_args
