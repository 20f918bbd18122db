#pragma once
// Expanding a compiled replacement text: literal text, captures, URL parts of the request and
// the output of the replacement-context $COMMANDS, written in order to one output.

#include "match/match_state.h"
#include "match/replace_code.h"

namespace sievo {

// Growable areas grow, when a piece does not fit, to the piece plus their size plus this.
inline constexpr int kGrowStep = 2048;

// The three outputs. Each returns the number of bytes written, or -1 when writing to the
// connection failed (kMatchWriteFailed is then set) or a nested expansion failed. An
// expansion stops early, without error, at a conditional command whose test is false. An
// absent code writes nothing.
//
// To the output connection's stage chain, piece by piece.
[[nodiscard]] int ExpandReplace(MatchState& st, const ReplaceCode* code);
// Into a fixed area of size bytes, from offset start: at most size - 1 - start bytes fit, the
// rest is dropped, a NUL follows the last byte. A size of 0 (or no room) keeps nothing, so that
// only the text's commands take effect.
[[nodiscard]] int ExpandReplace(MatchState& st, const ReplaceCode* code, char* area, int start, int size);
// Into a growable heap area from offset start; the area grows with BufferEnsure and a NUL
// follows the last byte.
[[nodiscard]] int ExpandReplace(MatchState& st, const ReplaceCode* code, BufferDesc& area, int start);

} // namespace sievo
