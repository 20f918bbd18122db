#pragma once
// Running compiled expressions. Every match is anchored at the state's position; the result is
// the position just after the matched text, or nullptr for none.

#include "match/match_expr.h"
#include "match/match_state.h"

namespace sievo {

struct Conn;

// Runs the MatchExpr the caller put into st.code from st.position (end, read_pos and, when
// streaming, buffer and input set). Returns the end of the match or nullptr.
const char* MatchRun(MatchState& st);
inline const char* MatchRun(MatchState& st, const MatchExpr* expr) {
    st.code = reinterpret_cast<const uint8_t*>(expr);
    return MatchRun(st);
}

// The two matchers a MatchExpr chooses from (st.code on the code, st.available set).
const char* SimpleMatch(MatchState& st);
const char* FullMatch(MatchState& st);

// 1 when the expression matches at the start of the NUL-terminated text (an absent expression
// matches), else 0.
int MatchText(const char* text, const MatchExpr* expr);

// 1 when the expression matches the connection's request URL from the host on (an absent
// expression matches), else 0.
int MatchUrl(Conn& conn, const MatchExpr* expr);

// Empties slots 0-9 and the numbered count, clears the captured and stop flags, lets go of the
// prompt lock held through $LOCK.
void MatchReset(MatchState& st);
void MatchRelease(MatchState& st);

// Pulls more input from the input connection's stage chain. Returns the bytes made available,
// 1 when the data ended (end and available are then the data end), 0 when nothing can be had.
[[nodiscard]] int MatchFetch(MatchState& st);
// MatchFetch for a caller that scans on through whatever has arrived: with more than a piece
// free in the buffer, the read may fill all of it.
[[nodiscard]] int MatchFetchRoom(MatchState& st);

// Empties every capture slot in use whose text lies inside [start, start + length).
void MatchForget(MatchState& st, const char* start, int length);

} // namespace sievo
