// The simple matcher, for expressions of levels 1 and 2: one walk over the code, with a
// recursive try of the rest only at "*" and at a "\w" that is not last.

#include "match/command_match.h"
#include "match/matcher_input.h"

namespace sievo {

namespace {

const char* SimpleRun(MatchState& st, const uint8_t* code, const char* p, StarMemo& memo) {
    MatchNesting nesting;
    if (!nesting.ok()) return nullptr;
    for (;;) {
        if (!InputFor(st, code, p)) return nullptr;
        uint8_t op = *code;
        switch (op) {
        case kOpEnd:
            return p;
        case kOpStar:
            if (code[1] == kOpEnd) return TakeAll(st);
            {
                // The rest is tried at each position once however many "*" come before it:
                // a loop fails at once from where the same loop failed before.
                const bool remember = memo.Remembers(code);
                const char* failed_from = remember ? memo.FailedFrom(code, 0) : nullptr;
                const uint32_t refusals = MatchNesting::Refusals();
                const uint8_t* inner = StarAfterSpaces(code + 1);
                const bool once = inner && memo.Remembers(inner);
                RestFilter rest(code + 1);
                for (const char* q = p;; ++q) {
                    q = rest.Skip(st, q);
                    if ((failed_from && q >= failed_from) || !More(st, q) || !MatchNesting::Tick()) break;
                    if (!rest.Pass(st, q)) continue;
                    if (const char* r = SimpleRun(st, code + 1, q, memo)) return r;
                    if (once && !MatchNesting::Exhausted() && refusals == MatchNesting::Refusals()) break;
                }
                if (remember && !MatchNesting::Exhausted() && refusals == MatchNesting::Refusals())
                    memo.Failed(code, 0, p);
            }
            return nullptr;
        case kOpAny:
            ++p;
            ++code;
            break;
        case kOpClass:
            if (!ClassHit(code, static_cast<uint8_t>(*p))) return nullptr;
            ++p;
            code += ClassSize(code);
            break;
        case kOpSpace1:
            if (static_cast<uint8_t>(*p) > 32) return nullptr;
            [[fallthrough]];
        case kOpSpaces:
            p = SkipSpace(st, p);
            ++code;
            break;
        case kOpWord:
            if (code[1] == kOpEnd || code[1] == kOpSpaces) {
                while (Consumable(st, p) && static_cast<uint8_t>(*p) > 32 && *p != '>')
                    ++p;
                ++code;
                break;
            }
            for (RestFilter rest(code + 1);; ++p) {
                if (!More(st, p) || !MatchNesting::Tick()) return nullptr;
                if (rest.Pass(st, p))
                    if (const char* r = SimpleRun(st, code + 1, p, memo)) return r;
                if (!Consumable(st, p) || static_cast<uint8_t>(*p) <= 32 || *p == '>') return nullptr;
            }
        case kOpCommand: {
            st.code = code;
            const char* r = CommandMatch(st, p, code);
            if (!r) return nullptr;
            p = r;
            code = st.code;
            break;
        }
        default:
            if (!IsLiteralOp(op) || !LiteralHit(op, static_cast<uint8_t>(*p))) return nullptr;
            ++p;
            ++code;
            break;
        }
    }
}

} // namespace

const char* SimpleMatch(MatchState& st) {
    StarMemo memo;
    const uint32_t from = reinterpret_cast<const MatchExpr*>(st.code - kExprHeaderSize)->memo_from;
    // memo_from is an offset from the first code byte; without it the memo keeps its default
    // start.
    if (gMatchShortcuts && from != kMemoNever) memo.memo_from = st.code + from;
    return SimpleRun(st, st.code, st.position, memo);
}

} // namespace sievo
