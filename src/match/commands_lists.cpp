// Commands about blocklists and the filter chain: $LST, $ADDLST, $ADDLSTBOX, $ASK, $STOP.

#include "core/conn.h"
#include "core/request_info.h"
#include "match/command_hooks.h"
#include "match/command_support.h"
#include "match/commands.h"
#include "match/expand_replace.h"
#include "match/link_pat.h"
#include "match/list_hooks.h"
#include "match/matcher.h"
#include "platform/lock_table.h"
#include "platform/ui_seam.h"

#include <memory>

namespace sievo {

const char* CmdList(MatchState& st, const char* pos, int list) {
    // Once a lookup went too deep the page is being given up: no further lookups (and no
    // further boxes) for its remaining entries.
    if (st.flags & kMatchWriteFailed) return nullptr;
    // A list entry can itself start a lookup, so the depth counts nested calls; both exits below
    // take the increment back.
    if (++st.list_depth > kMaxListDepth) {
        AppErrorBox(kListTooDeep);
        st.flags |= kMatchWriteFailed | kMatchStop;
        --st.list_depth;
        return nullptr;
    }
    const char* position = st.position;
    const uint8_t* code = st.code;
    MatchFrame* frame = st.frame;
    st.position = pos;
    const char* r = HookMatchBlockList(list, st);
    // The lookup ran with its own position, code and frame; the calling expression needs its own
    // back whether or not an entry matched.
    st.position = position;
    st.code = code;
    st.frame = frame;
    --st.list_depth;
    return r;
}

namespace {

// Runs fn with the state's text ending at e, held in memory, restoring the text afterwards.
template <class Fn> auto OnText(MatchState& st, const char* e, Fn fn) {
    const char* end = st.end;
    const char* available = st.available;
    char* read_pos = st.read_pos;
    MatchFrame* frame = st.frame;
    st.end = e;
    // With end and available both at e, HaveInput says no at e without fetching, so page input
    // cannot be appended to this text.
    st.available = e;
    st.read_pos = const_cast<char*>(e) + 1;
    st.frame = nullptr;
    auto r = fn();
    st.end = end;
    st.available = available;
    st.read_pos = read_pos;
    st.frame = frame;
    return r;
}

// The request URL from the host on, as blocklist entries are written.
bool UrlFromHost(const MatchState& st, const char** b, const char** e) {
    const RequestInfo* rq = StateRequest(st);
    // A request without a host or an end, or with the end before the host, has no usable range;
    // callers then fail without a lookup.
    if (!rq || !rq->host || !rq->url_end || rq->url_end < rq->host) return false;
    *b = rq->host;
    *e = rq->url_end;
    return true;
}

} // namespace

int CmdListUrl(MatchState& st, int list) {
    const char *b, *e;
    if (!UrlFromHost(st, &b, &e)) return 0;
    // Only whether an entry matched counts here; the end position lies in the URL, not in the
    // page, and is dropped.
    return OnText(st, e, [&] { return CmdList(st, b, list) != nullptr; });
}

int CmdStop(MatchState& st) {
    // Takes the running filter's pattern out of the active list, so it is not tried again through
    // that list. Without a filter only the flags are set.
    if (st.filter) {
        LinkPat* prev = nullptr;
        for (LinkPat* n = st.active; n; prev = n, n = n->next) {
            if (n->pat != st.filter) continue;
            (prev ? prev->next : st.active) = n->next;
            // Cut off first, so that freeing the list from n cannot reach the patterns that follow
            // it and are still active.
            n->next = nullptr;
            LinkFreeList(n);
            break;
        }
    }
    st.flags |= kMatchCaptured | kMatchStop;
    return 1;
}

int CmdAddList(MatchState& st, const uint8_t* ops) {
    int list = ops[1];
    if (ops[0] == 'N') { // $ADDLST(list,text)
        LocalScratch<kCommandTextArea> text;
        // An empty text counts as a failure, just like a failed expansion, so no blank entry is
        // added.
        if (ExpandToScratch(st, ReplaceAt(ops + 2), text.area) <= 0) return 0;
        st.flags |= kMatchEffect;
        return HookAppendBlockList(list, text.area.data(), 0) ? 1 : 0;
    }
    // $ADDLSTBOX(list,[entry,]title)
    const uint8_t* p = ops + 2;
    LocalScratch<kCommandTextArea> entry, title;
    // A 'T' byte says that an entry text comes before the title. Its span is then skipped to reach
    // the title; otherwise the title follows this byte directly.
    bool has_entry = *p == 'T';
    if (has_entry) {
        (void)ExpandToScratch(st, ReplaceAt(p + 1), entry.area); // cut
        p += 1 + ReplaceSpan(p + 1);
    } else {
        ++p;
    }
    (void)ExpandToScratch(st, ReplaceAt(p), title.area); // cut
    st.flags |= kMatchEffect;
    // Taken after both texts are expanded and held until the dialog returns, so prompts that use
    // this lock appear one at a time.
    LockHold prompt(kLockPrompt);
    return HookAddUrlDialog(list, has_entry ? entry.area.data() : nullptr, title.area.data()) ? 1 : 0;
}

int CmdAsk(MatchState& st, const uint8_t* ops) {
    if (!st.input) return 0;
    // Offset of the subject text from ops; 0 means that the request URL from the host on is the
    // subject.
    uint16_t subject_at = GetU16(ops + 2);
    int yes_list = ops[4], no_list = ops[5];
    const uint8_t* question = ops + 6;
    // The question and the entry are stored back to back, so the entry is found by skipping the
    // question's span.
    const uint8_t* entry = question + ReplaceSpan(question);
    std::unique_ptr<char[]> area(new char[kFixedTextArea]);
    const char *b, *e;
    if (subject_at) {
        int n = ExpandReplace(st, ReplaceAt(ops + subject_at), area.get(), 0, kFixedTextArea);
        if (n < 0) return 0;
        b = area.get();
        e = b + n;
    } else if (!UrlFromHost(st, &b, &e)) {
        return 0;
    }
    int result;
    {
        // Held over the lookups, the question and the append. Another connection asking the same
        // thing waits here, and its lookup can then find the entry just added instead of prompting
        // again.
        LockHold prompt(kLockPrompt);
        int known = OnText(st, e, [&] {
            // The "no" list is searched first, so a subject found in both lists counts as No (1).
            // A result of -1 means that neither list knows it and the user must be asked.
            if (CmdList(st, b, no_list)) return 1;
            if (CmdList(st, b, yes_list)) return 0;
            return -1;
        });
        // The area is about to be reused for the question and then for the entry, so captures into
        // the old subject text must be dropped before it is overwritten.
        MatchForget(st, area.get(), kFixedTextArea); // captures of the lookups may point here
        if (known >= 0) {
            result = known;
        } else {
            (void)ExpandReplace(st, ReplaceAt(question), area.get(), 0, kFixedTextArea); // cut
            bool yes = UiAsk(kAskTitle, area.get(), MsgIcon::Question, {"Yes", "No"}, 1) == 0;
            (void)ExpandReplace(st, ReplaceAt(entry), area.get(), 0, kFixedTextArea); // side-effects
            // Yes gives 0, so the command fails and the filter does not apply; No gives 1 and
            // matching goes on. The answer goes to the list that yields the same result at the
            // next lookup.
            result = yes ? 0 : 1;
            st.flags |= kMatchEffect; // a prompt was shown: a profile run must not repeat it
            if (!HookAppendBlockList(yes ? yes_list : no_list, area.get(), 0)) AppErrorBox(kListAddFailed);
        }
    }
    // Yes for the whole URL also retires the filter for the rest of the page. With a subject of
    // its own, only this match fails, since the next subject may differ.
    if (!result && !subject_at) CmdStop(st);
    return result;
}

} // namespace sievo
