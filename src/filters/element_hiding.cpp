// The element hiding stage: watches the page text for its <head> tag while passing it on.

#include "filters/element_hiding.h"

#include "core/conn.h"
#include "filters/blocklist.h"
#include "filters/blocklist_abp.h"
#include "transport/stage.h"

#include <memory>
#include <new>

namespace sievo {

namespace {

constexpr char kHeadTag[] = "<head";
// The terminating zero of the literal is not counted, which leaves 5.
constexpr int kHeadTagLength = sizeof kHeadTag - 1;

// Lives in the stage between writes, so a tag split as "<he" and "ad>" over two writes is still
// found.
struct HidingData : StageData {
    std::string style;
    int matched = 0;     // bytes of "<head" seen
    bool in_tag = false; // past "<head" and a blank: waiting for ">"
    bool done = false;   // written, or given up
    long seen = 0;
};

// Examines each block but passes its bytes on unchanged. Only the block holding the closing ">" is
// split, to let the style in between.
int HidingWrite(Stage& st, const char* data, int n) {
    auto& d = st.Data<HidingData>();
    if (d.done || n <= 0) return PassWrite(st, data, n);
    for (int i = 0; i < n; ++i) {
        // Only this copy is folded for comparing; the page goes on with its own bytes.
        char c = static_cast<char>(FoldByte(static_cast<uint8_t>(data[i])));
        bool close = false;
        if (d.in_tag) {
            close = c == '>';
        } else if (d.matched == kHeadTagLength) {
            if (c == '>')
                close = true;
            else if (static_cast<uint8_t>(c) <= 32 || c == '/')
                d.in_tag = true;
            else
                d.matched = c == '<' ? 1 : 0; // "<header" and the like
        } else {
            // "<" occurs only at the start of the tag, so a mismatch either restarts at 1 or drops
            // to 0: in "<<head" the second "<" counts as the new start.
            d.matched = c == kHeadTag[d.matched] ? d.matched + 1 : (c == '<' ? 1 : 0);
        }
        if (close) {
            // Set before the writes, so the style is tried once per page even if one of them
            // fails.
            d.done = true;
            int head = i + 1;
            if (PassWrite(st, data, head) != head) return -1;
            int len = static_cast<int>(d.style.size());
            if (PassWrite(st, d.style.data(), len) != len) return -1;
            int rest = n - head;
            if (rest > 0 && PassWrite(st, data + head, rest) != rest) return -1;
            // The style's bytes are left out of the result, as the caller compares it with its own
            // n. For "x<head>y", i is 6, so 7 bytes go out, then the style, then 1 byte, and 8 is
            // returned.
            return n;
        }
        // Counted across writes, so a page without the tag is not examined to its end.
        if (++d.seen > kHeadSearchMax) {
            d.done = true;
            break;
        }
    }
    return PassWrite(st, data, n);
}

} // namespace

std::string HidingStyle(std::string_view host) {
    std::string h(host);
    for (char& c : h)
        c = static_cast<char>(FoldByte(static_cast<uint8_t>(c)));
    std::string rules;
    for (int i = 0; i < BlockListCount(); ++i) {
        const BlockList* l = BlockListAt(i);
        if (!l || !l->Has(kBlLoaded) || !l->abp || !AbpHasHiding(*l->abp)) continue;
        // One rule per selector: a selector the browser does not know spoils only its own rule.
        for (const std::string& s : AbpHidingRules(*l->abp, h))
            rules += s + " { display: none !important; }\n";
    }
    return rules.empty() ? rules : "<style>\n" + rules + "</style>";
}

Stage* PushHidingStage(Conn& browser, std::string_view host) {
    std::string style = HidingStyle(host);
    if (style.empty()) return nullptr;
    auto data = std::unique_ptr<HidingData>(new (std::nothrow) HidingData);
    if (!data) return nullptr;
    data->style = std::move(style);
    Stage* st = NewStage(browser, StageKind::None, std::move(data));
    if (!st) return nullptr;
    st->write = HidingWrite;
    return PushStage(st);
}

// Accepts null, which PageRun's destructor relies on when no stage was pushed.
void PopHidingStage(Stage* st) {
    if (st) st->destroy(*st);
}

} // namespace sievo
