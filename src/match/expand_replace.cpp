/*
 * Runs compiled replacement code: ExpandItems walks its items and sends text, captures, URL parts
 * and command results to an ExpandSink. The sink hides the target, which is a connection, a fixed
 * area, a growing buffer or a scratch area. Each step answers 1 to go on, 0 to stop quietly or -1
 * for failure. Code stored in a slot is expanded by a nested ExpandItems on the same sink, while
 * commands such as $ESC open a sink of their own over the same MatchState. The ExpandReplace
 * overloads and ExpandToScratch pick the sink and turn the outcome into a byte count or -1.
 */
#include "match/expand_replace.h"

#include "core/app_state.h"
#include "core/conn.h"
#include "core/request_info.h"
#include "match/buffer_ensure.h"
#include "match/commands.h"
#include "match/expand_sink.h"
#include "platform/program_folder.h"
#include "text/string_helpers.h"
#include "text/text_buf.h"
#include "transport/stage.h"

#include <cstring>

namespace sievo {

ExpandSink::ExpandSink(MatchState& st, char* area, int start, int size)
    : st(st), mode_(Mode::Fixed), area_(area), size_(size), start_(start < 0 ? 0 : start) {
    // Ends the text at once, so that an expansion that writes nothing still leaves a valid string
    // at start.
    Terminate();
}

ExpandSink::ExpandSink(MatchState& st, BufferDesc& area, int start)
    : st(st), mode_(Mode::Grow), start_(start < 0 ? 0 : start), grow_(&area) {
    // Nothing is allocated here: a buffer without a base, or one that ends before start, stays as
    // it is until Put has bytes to add.
    if (grow_->base && start_ < grow_->size) grow_->base[start_] = 0;
}

ExpandSink::ExpandSink(MatchState& st, Scratch& area) : st(st), mode_(Mode::Scratch), scratch_(&area) {
    // Earlier content is dropped. The area must already hold at least one byte for the zero.
    scratch_->length = 0;
    scratch_->data()[0] = 0;
}

void ExpandSink::Terminate() {
    if (mode_ == Mode::Fixed && area_ && start_ + written_ < size_) area_[start_ + written_] = 0;
}

// False means only that the connection write failed. The memory targets cut or drop what does not
// fit and still return true, so the expansion goes on and its commands still run.
bool ExpandSink::Put(const char* p, int n) {
    if (n <= 0) return true;
    switch (mode_) {
    case Mode::Conn:
        // A short write counts as a failure too; the flag keeps that known in the match state
        // after the expansion has ended.
        if (!st.output || ChainWrite(*st.output, p, n) != n) {
            st.flags |= kMatchWriteFailed;
            return false;
        }
        written_ += n;
        return true;
    case Mode::Fixed: {
        // One byte stays reserved for the closing zero. With size 10, start 2 and 3 bytes written,
        // room is 4: a piece of 6 is cut to 4 and the zero lands at index 9.
        int room = size_ - 1 - start_ - written_;
        if (!area_ || room <= 0) return true;
        if (n > room) n = room;
        std::memcpy(area_ + start_ + written_, p, static_cast<size_t>(n));
        written_ += n;
        Terminate();
        return true;
    }
    case Mode::Grow: {
        long need = static_cast<long>(start_) + written_ + n + 1;
        if (need > grow_->size) {
            // Grows by more than the piece needs, so that small pieces do not each cause a resize.
            // The check against need matters when start lies far beyond the present size.
            long want = static_cast<long>(n) + grow_->size + kGrowStep;
            if (want < need) want = need;
            if (want > 0x7FFFFFFF || !BufferEnsure(*grow_, static_cast<int>(want))) return true;
        }
        std::memcpy(grow_->base + start_ + written_, p, static_cast<size_t>(n));
        written_ += n;
        grow_->base[start_ + written_] = 0;
        return true;
    }
    case Mode::Scratch: {
        int need = written_ + n + 1;
        // If even the largest size cannot be had, the piece is cut to the present one: with size
        // 100 and 90 bytes written, 9 more fit before the zero.
        if (need > scratch_->size() && !scratch_->Reserve(need)) {
            (void)scratch_->Reserve(kCommandTextMax); // cut: at the bound: keep what fits
            n = scratch_->size() - 1 - written_;
            if (n <= 0) return true;
        }
        std::memcpy(scratch_->data() + written_, p, static_cast<size_t>(n));
        written_ += n;
        scratch_->length = written_;
        scratch_->data()[written_] = 0;
        return true;
    }
    }
    return true;
}

namespace {

// Writes the slot's text, or expands the ReplaceCode that $SET stored there. The slot looks
// empty while its own code is being expanded, so a code that names its slot ends there.
int PutSlot(ExpandSink& out, int slot) {
    CaptureSlot& c = out.st.slots[slot];
    // This length is a marker, not a count: text then points to a ReplaceCode instead of
    // characters.
    if (c.length == kSlotHoldsCode) {
        c.length = 0;
        int r = ExpandItems(out, reinterpret_cast<const ReplaceCode*>(c.text));
        c.length = kSlotHoldsCode;
        // A stop (0) inside the stored code ends only that code; the text that named the slot goes
        // on.
        return r < 0 ? -1 : 1;
    }
    if (c.text && c.length) return out.Put(c.text, c.length) ? 1 : -1;
    return 1;
}

int PutNextSlots(ExpandSink& out, bool all) {
    // The position is kept in the sink, so it carries over between items. With three numbered
    // captures, one "\#" writes the first and a later "\@" the other two; after that both write
    // nothing.
    while (out.next_numbered < out.st.numbered && out.next_numbered < kNumberedSlots) {
        if (PutSlot(out, kNumberedBase + out.next_numbered++) < 0) return -1;
        if (!all) break;
    }
    return 1;
}

// The URL parts come from the request of the output connection.
int PutUrlPart(ExpandSink& out, uint8_t esc) {
    const RequestInfo* rq = out.st.output ? out.st.output->request : nullptr;
    if (!rq) return 1;
    const char* p = nullptr;
    long n = 0;
    switch (esc) {
    case kEscHost:
        p = rq->host, n = rq->host_len;
        break;
    case kEscPath:
        p = rq->path, n = rq->path_len;
        break;
    case kEscQuery:
        p = rq->query, n = rq->query_len;
        break;
    case kEscFrag:
        p = rq->fragment, n = rq->fragment_len;
        break;
    case kEscUrl:
        p = rq->url;
        // The URL carries no length of its own; if either end is missing it counts as empty.
        n = rq->url && rq->url_end ? rq->url_end - rq->url : 0;
        break;
    }
    if (!p || n <= 0) return 1;
    return out.Put(p, static_cast<int>(n)) ? 1 : -1;
}

int PutProgramUrl(ExpandSink& out) {
    Conn* c = out.st.output ? out.st.output : out.st.input;
    if (!c || !c->line_buf) return 1;
    // The URL is built in the connection's line buffer, so whatever that held is overwritten.
    TextBuf t(c->line_buf, kLineBufSize);
    ProgramFileUrl(&t, ProgramFolder().c_str());
    return out.Put(t.text, t.length) ? 1 : -1;
}

int PutEscape(ExpandSink& out, uint8_t esc) {
    switch (esc) {
    case kEscDir:
        return PutProgramUrl(out);
    case kEscHost:
    case kEscPath:
    case kEscFrag:
    case kEscQuery:
    case kEscUrl:
        return PutUrlPart(out, esc);
    case kEscKill:
        // Writes no text and does not end the expansion; it only leaves a flag in the match state.
        out.st.flags |= kMatchKill;
        return 1;
    case kEscNext:
        return PutNextSlots(out, false);
    case kEscAll:
        return PutNextSlots(out, true);
    case kEscPrefix:
        return out.Put(gApp.UCPrefix) ? 1 : -1;
    }
    return 1;
}

bool IsEscape(uint8_t b) {
    // Captures and commands are left out because they carry operand bytes and are longer than one
    // byte.
    return (b >= kEscDir && b <= kEscNext) || b == kEscAll || b == kEscPrefix;
}

// A command in a replacement text: 1 go on, 0 stop here (a false condition), -1 failure.
int PutCommand(ExpandSink& out, uint8_t kind, const uint8_t* ops) {
    MatchState& st = out.st;
    switch (kind) {
    case kCmdSet:
        CmdSet(st, ops);
        return 1;
    case kCmdList:
        return CmdListUrl(st, ops[0]);
    case kCmdTest:
        return CmdTest(st, ops);
    case kCmdTestValue:
        return 0; // nothing to compare with here: always stops
    case kCmdJump:
        CmdJump(st, ops, true);
        return 1;
    case kCmdRdir:
        CmdJump(st, ops, false);
        return 1;
    case kCmdFilter:
        CmdFilter(st, ops);
        return 1;
    case kCmdUseProxy:
        CmdUseProxy(st, ops);
        return 1;
    case kCmdSetProxy:
        CmdSetProxy(st, ops);
        return 1;
    case kCmdStop:
        CmdStop(st);
        return 1;
    case kCmdAddList:
        CmdAddList(st, ops);
        return 1;
    case kCmdLock:
        CmdLock(st, ops);
        return 1;
    case kCmdAlert:
        return CmdAlert(st, ops);
    case kCmdConfirm:
        return CmdConfirm(st, ops);
    case kCmdLog:
        return CmdLog(st, ops);
    case kCmdAsk:
        return CmdAsk(st, ops);
    case kCmdExec:
        CmdExec(st, ops);
        return 1;
    case kCmdKeyChk:
        return CmdKeyChk(st, ops);
    case kCmdGet:
        return PutGet(out, ops);
    case kCmdEsc:
        return PutEsc(out, ops);
    case kCmdUesc:
        return PutUesc(out, ops);
    case kCmdWesc:
        return PutWesc(out, ops);
    case kCmdDtm:
        return PutDtm(out, ops);
    case kCmdFile:
        return PutFile(out, ops);
    default:
        return 1; // matching-only commands are never compiled into a replacement
    }
}

} // namespace

int ExpandItems(ExpandSink& out, const ReplaceCode* code) {
    // Code is a 16-bit total size, items that each have a 16-bit length in front, and a 16-bit
    // zero. "ab\1" takes 2 + 4 + 4 + 2 = 12 bytes, so end is at offset 10, where the zero begins.
    if (!code || code->size < 4) return 1;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(code);
    const uint8_t* end = base + code->size - 2;
    for (const uint8_t* p = code->items; p + 2 <= end;) {
        uint16_t len = GetU16(p);
        const uint8_t* body = p + 2;
        // A zero length or an item reaching past end finishes the walk as a normal end, not as a
        // failure.
        if (len == 0 || body + len > end) break;
        p = body + len;
        int r;
        // The first byte and the length together decide the kind; what fits none of them is
        // literal text. The compiler never lets a literal begin with one of the marking bytes.
        if (body[0] == kItemCapture && len == 2 && body[1] < kNumberedBase) {
            r = PutSlot(out, body[1]);
        } else if (len == 1 && IsEscape(body[0])) {
            r = PutEscape(out, body[0]);
        } else if (body[0] == kItemCommand && len >= 2) {
            r = PutCommand(out, body[1], body + 2);
        } else {
            r = out.Put(reinterpret_cast<const char*>(body), len) ? 1 : -1;
        }
        // Text already written stays in the sink on a stop as well as on a failure.
        if (r <= 0) return r;
    }
    return 1;
}

int ExpandReplace(MatchState& st, const ReplaceCode* code) {
    ExpandSink out(st);
    // A false condition is no failure: the caller gets the count of bytes written up to it.
    return ExpandItems(out, code) < 0 ? -1 : out.written();
}

int ExpandReplace(MatchState& st, const ReplaceCode* code, char* area, int start, int size) {
    ExpandSink out(st, area, start, size);
    // The count leaves out the start bytes that were in the area before.
    return ExpandItems(out, code) < 0 ? -1 : out.written();
}

int ExpandReplace(MatchState& st, const ReplaceCode* code, BufferDesc& area, int start) {
    ExpandSink out(st, area, start);
    return ExpandItems(out, code) < 0 ? -1 : out.written();
}

int ExpandToScratch(MatchState& st, const ReplaceCode* code, Scratch& area) {
    ExpandSink out(st, area);
    return ExpandItems(out, code) < 0 ? -1 : out.written();
}

} // namespace sievo
