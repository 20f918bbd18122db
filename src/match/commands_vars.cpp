// Variables and tests: $SET, $TST, $IHDR, $OHDR, $URL, $RESP.

#include "core/conn.h"
#include "core/header_list.h"
#include "core/header_node.h"
#include "core/request_info.h"
#include "core/session.h"
#include "match/command_support.h"
#include "match/commands.h"
#include "match/matcher.h"
#include "text/text_buf.h"

#include <string_view>

namespace sievo {

namespace {

std::string_view NameOf(const uint8_t* rec) {
    return std::string_view(NameText(rec), static_cast<size_t>(NameLength(rec)));
}

// Captures must not point into a value that is about to change or go.
void ForgetValue(MatchState& st, const TextBuf& v) {
    if (v.text && v.capacity > 0) MatchForget(st, v.text, v.capacity);
}

// Returns 1 on every path, so the caller cannot tell from the result that nothing was stored: no
// variable list, an expansion without output, or an append that failed.
int SetVariable(MatchState& st, const uint8_t* name, const ReplaceCode* code) {
    HeaderList* vars = StateVars(st);
    if (!vars) return 1;
    HeaderNode* node = HeaderFind(*vars, NameOf(name));
    if (code->size == 0) { // "$SET(name=)": remove
        if (node) {
            // The address and capacity come from the node, so this has to run before HeaderRemove.
            ForgetValue(st, node->value);
            HeaderRemove(*vars, node, nullptr);
            st.flags |= kMatchCaptured;
        }
        return 1;
    }
    // The new text is built in its own area before the old value is cut, so a text that reads this
    // variable still gets the old value.
    LocalScratch<kCommandTextArea> text;
    uint16_t numbered = st.numbered; // numbered slots taken by the text are given back
    int n = ExpandToScratch(st, code, text.area);
    st.numbered = numbered;
    // An expansion without output keeps the old value; only an empty code, handled above, removes
    // the variable.
    if (n <= 0) return 1;
    if (node) {
        ForgetValue(st, node->value);
        node->value.length = 0;
        // The NUL keeps the text in step with length 0 should the append below fail.
        if (node->value.text) node->value.text[0] = 0;
        (void)TextAppendBytes(&node->value, text.area.data(), n); // best-effort
    } else {
        (void)HeaderAppend(*vars, NameOf(name), text.area.view()); // best-effort
    }
    st.flags |= kMatchCaptured;
    return 1;
}

int SetSlot(MatchState& st, int slot, const ReplaceCode* code) {
    if (slot == kSlotNext) slot = TakeNumberedSlot(st);
    // A number outside the table, also one from TakeNumberedSlot, is dropped without an error.
    if (slot >= kCaptureSlots) return 1;
    if (code->size == 0) {
        st.slots[slot] = CaptureSlot{nullptr, 0};
    } else {
        // The slot borrows a pointer into the compiled command and nothing is expanded here, so
        // that code must outlive the slot. The length field holds a marker instead of a size: test
        // for kSlotHoldsCode before treating text and length as a range.
        st.slots[slot] = CaptureSlot{reinterpret_cast<const char*>(code), kSlotHoldsCode};
    }
    st.flags |= kMatchCaptured;
    return 1;
}

// The value a test looks at, and where its pattern starts.
struct TestValue {
    const char* b = nullptr;
    const char* e = nullptr;
    const uint8_t* expr = nullptr; // operands after the value's own record
    bool scratch = false;          // the value lies in the test's scratch area
};

const char* HeaderValue(const Conn* c, std::string_view name, const char** e) {
    if (!c) return nullptr;
    const HeaderNode* n = HeaderFind(c->headers, name);
    // An empty header counts as absent, and *e is then left as it was.
    if (!n || !n->value.text || n->value.length <= 0) return nullptr;
    *e = n->value.text + n->value.length;
    return n->value.text;
}

// Fills v for the record at ops ('I', 'O', 'U', 'R', 'T', 'P', 'E'); false when there is no
// value. area takes the expansion of the 'E' form.
bool FindValue(MatchState& st, const uint8_t* ops, TestValue& v, Scratch& area) {
    const uint8_t* rec = ops + 3; // after the letter and the length
    switch (ops[0]) {
    case 'I':
    case 'O':
        v.expr = NameSkip(rec);
        v.b = HeaderValue(ops[0] == 'I' ? st.input : st.output, NameOf(rec), &v.e);
        break;
    case 'U': {
        v.expr = rec;
        // This case and 'R' read st.input unchecked; CmdTest and CmdTestValue return early when it
        // is null.
        const RequestInfo* rq = st.input->request;
        if (rq && rq->url && rq->url_end > rq->url) v.b = rq->url, v.e = rq->url_end;
        break;
    }
    case 'R': {
        v.expr = rec;
        const ReplyStatus* rs = st.input->status;
        if (rs && rs->status.length > 0) v.b = rs->status.text, v.e = v.b + rs->status.length;
        break;
    }
    case 'T': {
        v.expr = NameSkip(rec);
        HeaderList* vars = StateVars(st);
        const HeaderNode* n = vars ? HeaderFind(*vars, NameOf(rec)) : nullptr;
        if (n && n->value.length > 0) v.b = n->value.text, v.e = v.b + n->value.length;
        break;
    }
    case 'P': {
        v.expr = rec + 1;
        const CaptureSlot& c = st.slots[rec[0] < kCaptureSlots ? rec[0] : 0];
        // A slot that $SET filled holds code, not text, so it has no value here.
        if (c.text && c.length && c.length != kSlotHoldsCode) v.b = c.text, v.e = c.text + c.length;
        break;
    }
    case 'E': {
        v.expr = rec + ReplaceSpan(rec);
        int n = ExpandToScratch(st, ReplaceAt(rec), area);
        // Set even when the expansion yields nothing, so the callers clean up after a failed
        // expansion too.
        v.scratch = true;
        if (n > 0) v.b = area.data(), v.e = v.b + n;
        break;
    }
    }
    return v.b != nullptr;
}

} // namespace

int CmdSet(MatchState& st, const uint8_t* ops) {
    if (ops[0] == 'V') {
        const uint8_t* name = ops + 1;
        return SetVariable(st, name, ReplaceAt(NameSkip(name)));
    }
    return SetSlot(st, ops[1], ReplaceAt(ops + 2));
}

int CmdTest(MatchState& st, const uint8_t* ops) {
    if (!st.input) return 0;
    LocalScratch<kTestTextArea> area;
    TestValue v;
    int result = 0;
    if (FindValue(st, ops, v, area.area)) {
        const char* r = RunOnText(st, ExprAt(v.expr), v.b, v.e);
        // Variables, slots and expanded texts must match to their last byte, while for headers,
        // the URL and the status a match at the start is enough. With the value "abc", a pattern
        // that ends after "ab" fails for 'T' but passes for 'U'.
        bool whole = ops[0] == 'T' || ops[0] == 'P' || ops[0] == 'E';
        result = r && (!whole || r == v.e);
    }
    // The area dies with this call, so captures that point into it must be dropped first.
    if (v.scratch) MatchForget(st, area.area.data(), area.area.size());
    return result;
}

const char* CmdTestValue(MatchState& st, const char* pos, const uint8_t* ops) {
    if (!st.input) return nullptr;
    LocalScratch<kTestTextArea> area;
    TestValue v;
    const char* r = nullptr;
    if (FindValue(st, ops, v, area.area)) {
        const char* p = pos;
        const char* q = v.b;
        // Letters A to Z compare without case. With the value "Abc" and the input "abcd", the
        // result is pos + 3; input that ends inside the value gives nullptr.
        while (q < v.e && HaveInput(st, p) && LowerAZ(*p) == LowerAZ(*q))
            ++p, ++q;
        if (q == v.e) r = p;
    }
    if (v.scratch) MatchForget(st, area.area.data(), area.area.size());
    return r;
}

} // namespace sievo
