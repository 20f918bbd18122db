/*
 * Gives commands their access to text and to the records behind a match state. RunWithin and
 * RunOnText narrow the text and then go through RunAt; each puts back the fields it changed, so
 * the outer matcher continues where it was. The scratch area doubles as texts grow, up to a fixed
 * limit.
 */
#include "match/command_support.h"

#include "core/conn.h"
#include "core/session.h"
#include "match/matcher.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace sievo {

bool HaveInput(MatchState& st, const char* p) {
    // Tested before any fetch, so a text cut short by RunWithin never pulls in input for a byte
    // past the cut.
    if (p >= st.end) return false;
    while (p >= st.available) {
        const char* before = st.available;
        // A fetch that adds no bytes ends the loop, which would otherwise spin at the end of
        // input.
        if (MatchFetch(st) <= 0 || st.available <= before) break;
    }
    return p < st.available && p < st.end;
}

const char* RunAt(MatchState& st, const MatchExpr* expr, const char* p) {
    const char* position = st.position;
    const uint8_t* code = st.code;
    MatchFrame* frame = st.frame;
    st.position = p;
    st.frame = nullptr;
    const char* r = MatchRun(st, expr);
    // Only these three fields go back; flags set during the nested run stay set for the outer
    // match.
    st.position = position;
    st.code = code;
    st.frame = frame;
    return r;
}

const char* RunWithin(MatchState& st, const MatchExpr* expr, const char* b, const char* e) {
    const char* end = st.end;
    const char* available = st.available;
    st.end = e;
    const char* r = RunAt(st, expr, b);
    st.end = end;
    st.available = available;
    return r;
}

const char* RunOnText(MatchState& st, const MatchExpr* expr, const char* b, const char* e) {
    const char* end = st.end;
    const char* available = st.available;
    char* read_pos = st.read_pos;
    st.end = e;
    st.available = e;
    st.read_pos = const_cast<char*>(e) + 1; // past the text: nothing is ever fetched into it
    const char* r = RunAt(st, expr, b);
    st.end = end;
    st.available = available;
    st.read_pos = read_pos;
    return r;
}

RequestInfo* StateRequest(const MatchState& st) {
    if (st.input && st.input->request) return st.input->request;
    return st.output ? st.output->request : nullptr;
}

HeaderList* StateVars(const MatchState& st) {
    if (st.input && st.input->status) return &st.input->status->vars;
    if (st.output && st.output->status) return &st.output->status->vars;
    return nullptr;
}

Session* SessionOfBrowser(Conn* conn) {
    static_assert(std::is_standard_layout_v<Session>, "the browser Conn is found inside its Session");
    if (!conn || !conn->Has(ConnFlags::BrowserSide)) return nullptr;
    // Steps back from the embedded client member to the Session around it, which is valid only for
    // a Conn that is that member; hence the flag test first.
    return reinterpret_cast<Session*>(reinterpret_cast<char*>(conn) - offsetof(Session, client));
}

int TakeNumberedSlot(MatchState& st) {
    // With 100 slots, a count of 100 drops to 99, slot 109 is returned and the count is 100 again.
    if (st.numbered >= kNumberedSlots) st.numbered = kNumberedSlots - 1;
    return kNumberedBase + st.numbered++;
}

Scratch::~Scratch() {
    if (base_ != local_) std::free(base_);
}

int Scratch::Reserve(int need) {
    if (need <= size_) return 1;
    if (need > kCommandTextMax) return 0;
    // Starting from 512 bytes, a need of 600 gives 1200, while a need of 9000 is capped at 16384.
    int want = need * 2 > kCommandTextMax ? kCommandTextMax : need * 2;
    char* p;
    if (base_ == local_) {
        p = static_cast<char*>(std::malloc(static_cast<size_t>(want)));
        if (p && length) std::memcpy(p, base_, static_cast<size_t>(length));
    } else {
        p = static_cast<char*>(std::realloc(base_, static_cast<size_t>(want)));
    }
    // Base and size are still the old ones here, so after a failure the old text remains usable
    // and the destructor frees the right block.
    if (!p) return 0;
    base_ = p;
    size_ = want;
    return 1;
}

} // namespace sievo
