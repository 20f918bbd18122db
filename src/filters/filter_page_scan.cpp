#include "filters/filter_page.h"

#include "core/conn.h"
#include "core/request_info.h"
#include "log/log.h"
#include "match/buffer_ensure.h"
#include "match/expand_replace.h"
#include "match/link_pat.h"
#include "match/matcher.h"
#include "match/matcher_input.h"
#include "match/scan_hint.h"
#include "match/start_finder.h"
#include "transport/stage.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sievo {

namespace {

constexpr uint16_t kMatchStops = kMatchKill | kMatchWriteFailed;

void LogFilter(const char* what, const MatchState& st, const Pattern& f) {
    if (!LogWants(kLogHtmlFilters)) return;
    char line[kWebLogLine];
    std::snprintf(line, sizeof line, "V%s %d: %s", what, st.input->ConnId, f.name.c_str());
    LogPost(line);
}

// The filters whose attempts ran out of steps on this page; each is logged once.
class OverBudgetLog {
public:
    // After a run: when it ran out of steps, says so (once for this filter).
    void Note(MatchState& st, const Pattern& f) {
        if (!(st.flags & kMatchOverBudget)) return;
        st.flags &= static_cast<uint16_t>(~kMatchOverBudget);
        if (std::find(logged_.begin(), logged_.end(), &f) != logged_.end()) return;
        logged_.push_back(&f);
        if (!LogWants(kLogAny)) return;
        char line[kWebLogLine];
        std::snprintf(line, sizeof line, kOverBudgetLine, st.input->ConnId, f.name.c_str());
        LogPost(line);
    }

private:
    std::vector<const Pattern*> logged_;
};

int ScanLimit(const Pattern& f) {
    return f.limit < 0 ? 0 : f.limit > kScanLimitMax ? kScanLimitMax : f.limit;
}

char* BufEnd(const MatchState& st) {
    return st.buffer->base + st.buffer->size;
}

bool WritePending(MatchState& st, const char* from, const char* to) {
    if (to <= from) return true;
    const int n = static_cast<int>(to - from);
    if (ChainWrite(*st.output, from, n) != n) {
        st.flags |= kMatchWriteFailed;
        return false;
    }
    return true;
}

// The filter's URL against the request URL from the host on.
bool UrlMatches(MatchState& st, const Pattern& f) {
    if (!f.url_expr) return true;
    const RequestInfo* rq = st.output->request;
    if (!rq || !rq->host || !rq->url_end || rq->url_end < rq->host) return false;
    BufferDesc* buffer = st.buffer;
    char* read_pos = st.read_pos;
    st.buffer = nullptr; // text in memory: nothing to fetch
    st.position = rq->host;
    st.end = rq->url_end;
    st.read_pos = rq->url_end + 1;
    const char* r = MatchRun(st, f.url_expr.get());
    st.buffer = buffer;
    st.read_pos = read_pos;
    return r != nullptr;
}

// The text in front of the scan that came from Multi replacements: where it ends, how much
// the replacements wrote since the scan last passed all of it, and whether either reached
// kMultiTextMax, after which nothing in it is filtered again until the scan has passed it, so
// that a replacement that keeps matching itself cannot grow or go on for ever.
struct Synthetic {
    char* end = nullptr;
    long written = 0;
    bool capped = false;
};

// Writes the pending text before keep, moves the text from keep on to the buffer's start and,
// when room does not fit the buffer, first moves to a new block of room + kPageBufferSpare.
// False when the write failed.
bool ShiftBuffer(MatchState& st, char* keep, int room, Synthetic& synth) {
    if (!WritePending(st, st.output_start, keep)) return false;
    BufferDesc& cur = *st.buffer;
    const size_t len = static_cast<size_t>(st.read_pos - keep);
    const long synth_kept = synth.end && synth.end > keep ? synth.end - keep : -1;
    if (room >= cur.size) {
        const int size = room + kPageBufferSpare;
        if (char* block = static_cast<char*>(std::malloc(static_cast<size_t>(size)))) {
            std::memcpy(block, keep, len);
            std::free(cur.base);
            cur.base = block;
            cur.size = size;
            keep = block;
        }
    }
    if (keep != cur.base) std::memmove(cur.base, keep, len);
    synth.end = synth_kept >= 0 ? cur.base + synth_kept : nullptr;
    st.output_start = cur.base;
    st.read_pos = cur.base + len;
    *st.read_pos = 0;
    st.available = st.read_pos;
    return true;
}

// Puts the Multi filter's replacement in front of the unscanned text (from e on) in the other
// buffer and makes that buffer current. The replacement's length; -1 when the expansion
// failed; -2 when it cannot be filtered again: then it stands, expanded, at the start of the
// other buffer, *expanded bytes long, to go out as it is (the current buffer is unchanged
// either way).
int Refilter(MatchState& st, const Pattern& f, const char* e, Synthetic& synth, int* expanded) {
    BufferDesc& other = st.buffer == &st.buffers[0] ? st.buffers[1] : st.buffers[0];
    const int rlen = ExpandReplace(st, f.replace_code.get(), other, 0);
    if (rlen < 0 || (st.flags & kMatchStops)) return -1;
    *expanded = rlen;
    if (synth.capped) return -2;
    const long synthetic = rlen + (synth.end && synth.end > e ? synth.end - e : 0);
    synth.written += rlen;
    if (synthetic > kMultiTextMax || synth.written > kMultiTextMax) {
        synth.capped = synth.end != nullptr;
        return -2;
    }
    const long rest = st.read_pos - e;
    const long need = rlen + rest + 1; // and the spare byte after the text
    if (need > INT_MAX || !BufferEnsure(other, static_cast<int>(need))) return -2;
    std::memmove(other.base + rlen, e, static_cast<size_t>(rest));
    st.buffer = &other;
    synth.end = other.base + synthetic;
    st.output_start = other.base;
    st.read_pos = other.base + rlen + rest;
    *st.read_pos = 0;
    st.available = st.read_pos;
    return rlen;
}

uint8_t ByteAt(const MatchState& st, const char* p) {
    return p < st.read_pos ? static_cast<uint8_t>(*p) : 0;
}

// For each first byte (low five bits), the second bytes with which some filter of the chain
// passes its mask test; and the exact first bytes some filter may start with. Filters only
// leave the chain during a run, so the tables stay supersets of what the filters' own tests
// let through.
void BuildPairTable(const LinkPat* chain, uint32_t pairs[32], ByteSet& firsts) {
    for (int i = 0; i < 32; ++i)
        pairs[i] = 0;
    firsts = ByteSet{};
    for (; chain; chain = chain->next) {
        const Pattern& f = *chain->pat;
        for (int i = 0; i < 32; ++i)
            if (f.first_mask == kMaskAll)
                pairs[i] = kMaskAll;
            else if (f.first_mask & (1u << i))
                pairs[i] |= f.second_mask;
        firsts.Add(f.hint.first);
    }
    if (!gMatchShortcuts) firsts.AddAll();
}

// Whether some filter of the tables may pass its first-byte tests at a byte b, with any byte
// after it.
bool MayBeginAt(const uint32_t pairs[32], const ByteFinder& firsts, uint8_t b) {
    return pairs[b & 31] != 0 && (!firsts.Few() || firsts.Has(b));
}

// The bytes a literal node of the code matches: the byte itself, and the capital of a small
// letter (LiteralHit folds the text byte only).
ByteSet LiteralBytes(uint8_t op) {
    ByteSet s;
    if (LiteralHit(op, op)) s.Add(op);
    if (op >= 'a' && op <= 'z') s.Add(static_cast<uint8_t>(op - 32));
    return s;
}

// The bytes whose low five bits the mask takes.
ByteSet MaskBytes(uint32_t mask) {
    uint64_t word = mask;
    word |= word << 32;
    ByteSet s;
    for (uint64_t& w : s.bits)
        w = word;
    return s;
}

ByteSet Both(const ByteSet& a, const ByteSet& b) {
    ByteSet s;
    for (int i = 0; i < 4; ++i)
        s.bits[i] = a.bits[i] & b.bits[i];
    return s;
}

// For each filter of the chain, the bytes a try can get past its tests in the loop below
// with: the masks, and with the shortcuts its first bytes and the first three of its prefix
// (a literal that fails at once, without effect, on any byte that differs). As with the pair
// table, filters only leave the chain, so the finder keeps to a superset.
void BuildStartFinder(const LinkPat* chain, StartFinder& finder) {
    for (; chain; chain = chain->next) {
        const Pattern& f = *chain->pat;
        ByteSet at[StartFinder::kLook];
        for (ByteSet& s : at)
            s.AddAll();
        if (f.first_mask != kMaskAll) {
            at[0] = MaskBytes(f.first_mask);
            at[1] = MaskBytes(f.second_mask);
        }
        if (gMatchShortcuts) {
            at[0] = Both(at[0], f.hint.first);
            const std::string& prefix = f.hint.prefix;
            for (size_t k = 0; k < prefix.size() && k < StartFinder::kLook; ++k)
                at[k] = Both(at[k], LiteralBytes(static_cast<uint8_t>(prefix[k])));
        }
        finder.Add(at);
    }
}

// Where the filters' literals were last looked for: none stands in [from, to). The text moves
// when the buffer is shifted, swapped or emptied; each of those starts a new era, and what was
// seen in an earlier one is forgotten.
class LiteralsSeen {
public:
    explicit LiteralsSeen(bool fill_room) : fill_room_(fill_room) {}

    void NewEra() { ++era_; }

    // False when the filter's literal cannot lie in [q, st.end): the try would fail and may be
    // left out. Text the input already holds is fetched to decide (the output went out
    // before), never text that would have to be waited for: then the matcher decides. The
    // search runs on over all the text at hand, and what it found or did not find serves the
    // tries at the following positions.
    bool MayBeThere(MatchState& st, const Pattern& f, const char* q) {
        const std::string& lit = f.hint.literal;
        if (lit.empty() || !gMatchShortcuts) return true;
        Seen& s = slots_[Slot(&f)];
        // Where tries fail cheaply the search would cost more than it saves.
        if (s.armed != &f) return true;
        const long n = static_cast<long>(lit.size());
        if (s.filter != &f || s.era != era_ || s.from > q) s = Seen{&f, era_, q, q, nullptr, &f};
        if (s.found && s.found < q) s = Seen{&f, era_, q, q, nullptr, &f}; // passed: look again
        for (;;) {
            // The next one ahead: the try may match when it lies inside the reach.
            if (s.found) return s.found + n <= st.end;
            // None begins in [s.from, s.clear_to - n]: a try whose reach ends before can't match.
            if (st.end <= s.clear_to) return false;
            const char* from = s.clear_to - n + 1 > q ? s.clear_to - n + 1 : q;
            s.found = FindHintLiteral(from, st.read_pos, lit);
            if (s.found) continue;
            s.clear_to = st.read_pos;
            if (st.end <= st.read_pos) return false;
            // More may come within reach: what is at hand is read, else the matcher decides.
            if (!FetchAhead(st)) return true;
        }
    }

    // After a failed try of the filter: one that took many steps makes the scan look for the
    // literal before the filter's later tries on this page.
    void Failed(const Pattern& f) {
        if (f.hint.literal.empty() || MatchNesting::Spent() < kArmSteps) return;
        Seen& s = slots_[Slot(&f)];
        if (s.armed != &f) s = Seen{nullptr, 0, nullptr, nullptr, nullptr, &f};
    }

private:
    static constexpr int64_t kArmSteps = 256;
    // Text read beyond the reach of this try, while it is at hand, serves the next tries.
    static constexpr long kReadAhead = 3 * kFetchPiece;

    // Reads what the input holds at hand, up to some way past st.end (never past the buffer's
    // last byte). False when nothing could be read without waiting.
    bool FetchAhead(MatchState& st) const {
        const char* const reach = st.end;
        const char* last = BufEnd(st) - 1;
        const char* target = reach + kReadAhead < last ? reach + kReadAhead : last;
        bool got = false;
        while (st.read_pos < target && InputAtHand(*st.input)) {
            st.end = target;
            st.available = st.read_pos;
            const int n = fill_room_ ? MatchFetchRoom(st) : MatchFetch(st);
            const bool ended = st.end != target; // the data (or the room) ended
            st.end = ended && st.end < reach ? st.end : reach;
            if (n <= 0) break;
            got = true;
            if (ended) break;
        }
        st.end = st.end < reach ? st.end : reach;
        st.available = st.read_pos < st.end ? st.read_pos : st.end;
        return got;
    }

    struct Seen {
        const Pattern* filter = nullptr;
        uint32_t era = 0;
        const char* from = nullptr;     // searched from here on
        const char* clear_to = nullptr; // none begins before clear_to - n + 1
        const char* found = nullptr;    // the first one from `from` on, once found
        const Pattern* armed = nullptr; // the filter whose literal is looked for
    };
    static constexpr int kSlots = 8;
    static int Slot(const Pattern* f) {
        return static_cast<int>((reinterpret_cast<uintptr_t>(f) >> 4) % kSlots);
    }

    Seen slots_[kSlots];
    uint32_t era_ = 1;
    bool fill_room_;
};

} // namespace

void SelectWebFilters(MatchState& st, Pattern* list) {
    LinkPat* first = nullptr;
    LinkPat** tail = &first;
    const bool page = st.input->content_kind == kKindPage;
    for (Pattern *f = list, *next; f; f = next) {
        next = f->next;
        if (!f->Has(kPatActive) || f->match == kMatchEnd) continue;
        MatchReset(st);
        if (!UrlMatches(st, *f)) continue;
        if (f->match == kMatchStart) {
            if (!page) continue;
            const int r = ExpandReplace(st, f->replace_code.get());
            LogFilter("<start>", st, *f);
            if (r < 0) break;
            continue;
        }
        *tail = LinkNew(f, nullptr);
        tail = &(*tail)->next;
    }
    MatchReset(st);
    LinkPat** end = &st.active;
    while (*end)
        end = &(*end)->next;
    *end = first;
}

void WriteEndReplacements(MatchState& st, Pattern* list) {
    if ((st.flags & kMatchWriteFailed) || st.input->content_kind != kKindPage) return;
    for (Pattern* f = list; f; f = f->next) {
        if (!f->Has(kPatActive) || f->match != kMatchEnd) continue;
        MatchReset(st);
        if (!UrlMatches(st, *f)) continue;
        if (ExpandReplace(st, f->replace_code.get()) < 0) break;
        LogFilter("<end>", st, *f);
    }
    MatchReset(st);
}

// The scan loop. Ends when the input is exhausted, a write failed or a filter killed the page.
void ScanPage(MatchState& st) {
    const bool highlight = st.output->request && st.output->request->Has(ReqFlags::Highlight);
    uint32_t pairs[32];
    ByteSet first_bytes;
    BuildPairTable(st.active, pairs, first_bytes);
    const ByteFinder firsts(first_bytes);
    StartFinder starts;
    BuildStartFinder(st.active, starts);
    // A Multi replacement moves all the text read ahead to the other buffer: with such a
    // filter the input comes in pieces, so that a page of many matches is not copied whole
    // at each of them.
    bool fill_room = true;
    for (const LinkPat* l = st.active; l; l = l->next)
        fill_room = fill_room && !l->pat->Has(kPatMulti);
    LiteralsSeen seen(fill_room);
    Synthetic synth;
    OverBudgetLog over_budget;
    st.flags |= kMatchCaptured;
    char* q = st.buffer->base;
    st.output_start = st.read_pos = q;
    st.available = st.end = q;
    *q = 0;
    for (;;) {
        // The masks look at two bytes: wait for both (or the end of the input), however
        // small the pieces are that the input arrives in.
        while (q + 1 >= st.read_pos) {
            if (BufEnd(st) - st.read_pos <= kScanLookahead + 1) {
                if (!ShiftBuffer(st, q, 0, synth)) return;
                seen.NewEra();
                q = st.buffer->base;
            }
            // The fetch may wait for the server: the text before q goes out first, and the last
            // byte too when no filter can begin with it, whatever follows.
            if (q + 1 == st.read_pos && !MayBeginAt(pairs, firsts, ByteAt(st, q))) {
                if (!WritePending(st, st.output_start, st.read_pos)) return;
                q = st.read_pos = st.buffer->base;
                *q = 0;
                seen.NewEra();
                synth = Synthetic{};
            }
            if (!WritePending(st, st.output_start, q)) return;
            st.output_start = q;
            st.available = st.read_pos;
            st.end = st.read_pos + kScanLookahead;
            if ((fill_room ? MatchFetchRoom(st) : MatchFetch(st)) <= 0 || st.end == st.read_pos) break;
        }
        // The fetch flushed the output; a browser that has gone away ends the page here
        // rather than after the whole of it has been read.
        if (st.output->Has(ConnFlags::SendFailed)) {
            st.flags |= kMatchWriteFailed;
            return;
        }
        char* next_q = nullptr;
        // Past the bound, the rest of the replacements' text goes out as it is: filtered once
        // more, each of its bytes could again become a whole replacement.
        if (synth.capped && q < synth.end) next_q = synth.end;
        // Most positions let no filter pass its mask test: skip the walk of the chain there.
        const bool candidates = !next_q && (pairs[ByteAt(st, q) & 31] & MaskBit(ByteAt(st, q + 1))) &&
                                (!firsts.Few() || firsts.Has(ByteAt(st, q))) &&
                                (!starts.On() || starts.MayBegin(q, st.read_pos));
        for (LinkPat *link = candidates ? st.active : nullptr, *after; link; link = after) {
            after = link->next; // $STOP may free this link
            Pattern& f = *link->pat;
            if (f.first_mask != kMaskAll &&
                (!(f.first_mask & MaskBit(ByteAt(st, q))) || !(f.second_mask & MaskBit(ByteAt(st, q + 1)))))
                continue;
            if (gMatchShortcuts && !f.hint.first.Has(ByteAt(st, q))) continue;
            const int limit = ScanLimit(f);
            if (BufEnd(st) - q <= limit + 1) {
                if (!ShiftBuffer(st, q, limit, synth)) return;
                seen.NewEra();
                q = st.buffer->base;
            }
            if (st.flags & (kMatchCaptured | kMatchStop)) MatchReset(st);
            st.filter = &f;
            // Never past the buffer's last byte, even when it could not grow.
            const long reach = BufEnd(st) - 1 - q;
            st.end = q + (limit < reach ? limit : reach);
            st.position = q;
            // The literal the filter begins with fails at once, and without effect, where it
            // is not there or runs past the reach.
            if (const size_t n = f.hint.prefix.size(); n && gMatchShortcuts) {
                if (q + n > st.end) continue;
                if (q + n <= st.read_pos && !HintLiteralAt(q, f.hint.prefix)) continue;
            }
            // A filter that looks past the text at hand may wait for the server.
            if (st.end > st.read_pos) {
                if (!WritePending(st, st.output_start, q)) return;
                st.output_start = q;
            }
            if (f.hint.skippable && !seen.MayBeThere(st, f, q)) continue;
            const char* bounds_end = nullptr;
            if (f.bounds_expr) {
                bounds_end = MatchRun(st, f.bounds_expr.get());
                over_budget.Note(st, f);
                if (!bounds_end) {
                    seen.Failed(f);
                    continue;
                }
                st.end = bounds_end;
                st.position = q;
            }
            const char* e = MatchRun(st, f.match_expr.get());
            over_budget.Note(st, f);
            if (!e || (bounds_end && e != bounds_end)) {
                seen.Failed(f);
                continue;
            }

            const int n = static_cast<int>(e - q);
            if (!WritePending(st, st.output_start, q)) return;
            st.output_start = e;
            LogFilter("Match", st, f);
            if (highlight && !WriteMatchMarks(st, f, q, n)) return;
            // A match of no text is not filtered again, or it would match again in front of
            // its own replacement.
            bool written = false;
            if (f.Has(kPatMulti) && n > 0) {
                int expanded = 0;
                const int rlen = Refilter(st, f, e, synth, &expanded);
                if (rlen >= 0) {
                    seen.NewEra();
                    q = st.buffer->base;
                    if (rlen == 0) {
                        next_q = q;
                        break;
                    }
                    continue;
                }
                if (rlen == -1) return;
                // Not filtered again: out as it is, without running its commands twice.
                const char* text = (st.buffer == &st.buffers[0] ? st.buffers[1] : st.buffers[0]).base;
                if (!WritePending(st, text, text + expanded)) return;
                written = true;
            }
            if (!written && (ExpandReplace(st, f.replace_code.get()) < 0 || (st.flags & kMatchStops))) return;
            // After a match of no text the other filters still get this position; then the
            // scan moves on one byte, so that an empty match cannot hold it in place.
            if (n == 0) continue;
            next_q = const_cast<char*>(e);
            break;
        }

        if (!candidates && !next_q) {
            // Run on to the next position where a filter may start, as far as the text at hand
            // allows; the steps below then apply there as they would have (the pending text
            // goes out there in one piece rather than in pieces of the pending size).
            const char* stop = st.read_pos - 1;
            auto pair_passes = [&](const char* r) {
                return (pairs[static_cast<uint8_t>(r[0]) & 31] & MaskBit(static_cast<uint8_t>(r[1]))) != 0;
            };
            const char* r = q + 1;
            if (firsts.Few()) {
                // Few bytes start the filters: jump from one to the next.
                while ((r = firsts.Find(r, stop)) < stop &&
                       !(pair_passes(r) && (!starts.On() || starts.MayBegin(r, st.read_pos))))
                    ++r;
            } else if (starts.On()) {
                r = starts.Find(r, stop, st.read_pos);
            } else {
                while (r < stop && !pair_passes(r))
                    ++r;
            }
            next_q = const_cast<char*>(r);
        }
        q = next_q ? next_q : q + 1;
        if (synth.end && q >= synth.end) synth = Synthetic{};
        if (q - st.output_start > kPendingWrite || q >= st.read_pos) {
            if (!WritePending(st, st.output_start, q < st.read_pos ? q : st.read_pos)) return;
            if (q > st.read_pos) return;
            if (q == st.read_pos) {
                q = st.read_pos = st.buffer->base;
                seen.NewEra();
            }
            st.output_start = q;
        }
    }
}

} // namespace sievo
