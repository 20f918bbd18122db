/*
 * Runs a filter over a text in memory and builds the filtered result in the caller's area.
 * WalkSample goes forward byte by byte, uses the masks to rule out positions cheaply, and calls
 * TryAt for the rest. A match is replaced and the walk resumes at its end; otherwise one byte is
 * copied and the walk moves on.
 */
#include "match/sample_walk.h"

#include "match/expand_replace.h"
#include "match/match_test.h"
#include "match/matcher.h"

#include <cstring>

namespace sievo {

namespace {

// Runs the filter at p; the end of a match that counts there, or nullptr.
const char* TryAt(MatchState& st, const SampleWalk& w, const char* p, const char* sample_end) {
    if (st.flags & kMatchCaptured) MatchReset(st);
    const char* reach = sample_end - p > w.limit ? p + w.limit : sample_end;
    // The sample is all in memory: with the read position past its end nothing is fetched.
    st.read_pos = const_cast<char*>(sample_end) + 1;
    st.end = reach;
    st.position = p;
    if (w.bounds) {
        const char* b = MatchRun(st, w.bounds);
        if (!b) return nullptr;
        // The end of the bounds match becomes the new limit, and the expression must then end
        // exactly there: bounds that stop 40 bytes in reject an expression match of 39.
        st.end = reach = b;
        st.position = p;
    }
    const char* e = MatchRun(st, w.expr);
    if (!e || (w.bounds && e != reach)) return nullptr;
    return e;
}

} // namespace

void WalkSample(MatchState& st, const SampleWalk& w, std::string_view sample, WalkOutput& out) {
    out.length = 0;
    out.matches = 0;
    out.area[0] = 0;
    const int cap = out.size - 1;
    // The bounds run first in TryAt, so their masks decide whether a try can begin here.
    const MatchExpr* hint = w.bounds ? w.bounds : w.expr;
    const uint32_t first = hint ? hint->first_mask : kMaskAll;
    const uint32_t second = hint ? hint->second_mask : kMaskAll;
    const char* p = sample.data();
    const char* const end = p + sample.size();
    bool trying = true;
    while (p < end) {
        const char* e = nullptr;
        if (trying) {
            // At the last byte p[1] is the terminator, which is why the sample must have one.
            auto b0 = static_cast<uint8_t>(p[0]), b1 = static_cast<uint8_t>(p[1]);
            if (first == kMaskAll || ((first & MaskBit(b0)) && (second & MaskBit(b1))))
                e = TryAt(st, w, p, end);
        }
        if (e) {
            if (out.length >= cap) return;
            ++out.matches;
            const char* at = p;
            p = e;
            if (w.has_replacement) {
                int n = ExpandReplace(st, w.replacement, out.area, out.length, out.size);
                if (n > 0) out.length += n;
            } else {
                std::strcpy(out.area, kMatchTestMatched);
                out.length = static_cast<int>(std::strlen(kMatchTestMatched));
            }
            // Later positions are no longer tried, but the loop goes on so that the remaining text
            // is still copied.
            if (st.flags & kMatchStop) trying = false;
            if (st.flags & kMatchKill) {
                st.flags &= static_cast<uint16_t>(~kMatchKill);
                return;
            }
            // A header or URL filter replaces the whole value: nothing follows its match.
            if (!w.web) return;
            // An empty match does not advance, so the byte under it is copied and stepped over;
            // without that the loop would match here forever.
            if (e > at) continue;
            p = at;
        } else if (!w.web) {
            return;
        }
        if (w.has_replacement) {
            if (out.length >= cap) return;
            out.area[out.length++] = *p;
            out.area[out.length] = 0;
        }
        ++p;
    }
}

} // namespace sievo
