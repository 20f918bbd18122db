// Commands that read page text: $AV, $AVQ, $NEST and $INEST.

#include "match/command_support.h"
#include "match/commands.h"
#include "match/match_expr.h"

namespace sievo {

namespace {

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

// From just after an opening quote q: the closing quote of the same kind (a backslash hides the
// next byte), or nullptr when the input ends first. With stop_at_line_end a CR or LF ends the
// search as well.
const char* ClosingQuote(MatchState& st, const char* p, char q, bool stop_at_line_end) {
    while (HaveInput(st, p)) {
        char c = *p;
        if (c == '\\') {
            p += 2;
            continue;
        }
        if (stop_at_line_end && (c == '\r' || c == '\n')) return nullptr;
        if (c == q) return p;
        ++p;
    }
    return nullptr;
}

} // namespace

const char* CmdAttr(MatchState& st, const char* pos, const uint8_t* ops) {
    if (!HaveInput(st, pos)) return nullptr;
    const MatchExpr* expr = ExprAt(ops + 3);
    const char* vb = pos;
    const char* ve = nullptr;
    const char* after = nullptr;
    if (IsQuote(*pos)) {
        if (const char* close = ClosingQuote(st, pos + 1, *pos, false)) {
            if (ops[0] == 'Q') {
                ve = close + 1;
            } else {
                vb = pos + 1;
                ve = close;
            }
            after = close + 1;
        }
    }
    if (!after) { // unquoted, or a quote that never closes
        const char* q = pos;
        while (HaveInput(st, q) && static_cast<unsigned char>(*q) > 32 && *q != '>')
            ++q;
        if (q == pos) return nullptr;
        ve = after = q;
    }
    return RunWithin(st, expr, vb, ve) == ve ? after : nullptr;
}

const char* CmdNest(MatchState& st, const char* pos, const uint8_t* ops) {
    uint8_t flags = ops[2];
    const MatchExpr* open = ExprAt(ops + 3);
    const MatchExpr* close = ExprAt(ExprSkip(ops + 3));
    const MatchExpr* middle = (flags & kNestMiddle) ? ExprAt(ExprSkip(ExprSkip(ops + 3))) : nullptr;
    int depth = 1;
    const char* p = pos;
    const char* close_b = nullptr;
    const char* close_e = nullptr;
    while (HaveInput(st, p)) {
        uint32_t bit = MaskBit(static_cast<uint8_t>(*p));
        if (open->first_mask & bit) {
            const char* r = RunAt(st, open, p);
            if (r && r > p) {
                p = r;
                ++depth;
                continue;
            }
        }
        if (close->first_mask & bit) {
            const char* r = RunAt(st, close, p);
            if (r && r > p) {
                if (--depth == 0) {
                    close_b = p;
                    close_e = r;
                    break;
                }
                p = r;
                continue;
            }
        }
        if (IsQuote(*p)) {
            const char* q = ClosingQuote(st, p + 1, *p, true);
            p = q ? q + 1 : p + 1;
        } else {
            ++p;
        }
    }
    if (depth != 0) return nullptr;
    if (middle && RunWithin(st, middle, pos, close_b) != close_b) return nullptr;
    return (flags & kNestInner) ? close_b : close_e;
}

} // namespace sievo
