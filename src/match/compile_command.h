#pragma once
// The $COMMAND compiler, shared by matching expressions and replacement texts.

#include "match/compile_common.h"
#include "match/replace_code.h"

#include <string>
#include <string_view>

namespace sievo {

inline constexpr int kCtxMatch = 1;
inline constexpr int kCtxReplace = 2;

// cursor is on the command name (just after "$"). On success writes the command code to out,
// moves cursor past the ")" (and a ";" right after it) and returns the level the command needs
// (at least 2). Returns 0 and moves nothing when the text is not a command of this context.
[[nodiscard]] int CompileCommand(const char*& cursor, CodeWriter& out, int ctx);

// The first "$NAME(" in text whose NAME (capitals) is no command, without "$" and "(";
// empty when every one is known. Such a text compiles, but the "$" is then a plain character.
std::string UnknownCommand(std::string_view text);

} // namespace sievo
