// The match highlighting of the source view: the filter's name and the matched text stand
// between marks, before the replacement.

#include "filters/filter_page.h"

#include "match/match_state.h"
#include "transport/stage.h"

namespace sievo {

namespace {

bool Markup(MatchState& st, const char* text, int colour) {
    return gSourceMarkup && gSourceMarkup(*st.output, text, colour) > 0;
}

bool Escaped(MatchState& st, const char* text, int n) {
    if (n <= 0) return true;
    if (ChainWrite(*st.output, text, n) == n) return true;
    st.flags |= kMatchWriteFailed;
    return false;
}

} // namespace

bool WriteMatchMarks(MatchState& st, const Pattern& f, const char* text, int n) {
    if (!Markup(st, "\r\n<b class=mhd>&lt;Match: ", 0)) return false;
    if (!Escaped(st, f.name.data(), static_cast<int>(f.name.size()))) return false;
    if (!Markup(st, " &gt;</b><b class=mtxt>\r\n", 0)) return false;
    if (n > 0) return Escaped(st, text, n) && Markup(st, "\r\n</b><b class=mhd>&lt;/Match&gt;</b>\r\n", 1);
    return Markup(st, "</b><b class=mhd>&lt;/Match&gt;</b>\r\n", 1);
}

} // namespace sievo
