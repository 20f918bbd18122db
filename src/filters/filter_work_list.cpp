/*
 * Lets a dialog edit a filter list by moving record pointers between rows, cut and discard, while
 * the links of the live list stay as they are. The constructor gathers the live records by
 * pointer, not by copy, so a record may be reachable from both sides until a commit. Records built
 * or pasted here carry kPatEdited, which the destructor uses to decide what to free. Each edit
 * keeps total equal to the sizes of the three vectors together, because the commit compares it
 * with what it placed and freed.
 */
#include "filters/filter_work_list.h"

#include "core/settings_flags.h"
#include "filters/header_filters.h"
#include "filters/web_filters.h"
#include "text/config_lines.h"

#include <algorithm>
#include <atomic>
#include <string>

namespace sievo {

namespace {

bool IsWeb(const FilterWorkList& w) {
    return w.set == FilterSet::Web;
}

void FreeOwned(std::vector<Pattern*>& v) {
    // A commit clears the edited bit on the rows it places, so closing the work list afterwards
    // skips them here.
    for (Pattern* p : v)
        if (p->Has(kPatEdited)) std::unique_ptr<Pattern> owned(p); // built here, ours to free
}

// Sorted, without repeats, and only rows that exist.
std::vector<size_t> CleanRows(std::vector<size_t> rows, size_t count) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // After the sort, rows past the end sit at the back: {4, 1, 4, 9} with a count of 5 becomes
    // {1, 4}.
    while (!rows.empty() && rows.back() >= count)
        rows.pop_back();
    return rows;
}

// Takes the given rows out of the work list, in row order.
std::vector<Pattern*> TakeRows(FilterWorkList& w, std::vector<size_t> rows) {
    rows = CleanRows(std::move(rows), w.rows.size());
    std::vector<Pattern*> taken;
    // Goes from the highest row down, so an erase never shifts a row still to be taken. Inserting
    // at the front of taken restores ascending order.
    for (size_t i = rows.size(); i-- > 0;) {
        taken.insert(taken.begin(), w.rows[rows[i]]);
        w.rows.erase(w.rows.begin() + static_cast<long>(rows[i]));
    }
    return taken;
}

// Single-word writes: a filter run that reads the flags meanwhile sees either value.
void SetFlags(Pattern* p, uint32_t flags) {
    std::atomic_ref<uint32_t>(p->flags).store(flags, std::memory_order_relaxed);
}

// A copy of the record's texts, enough for the section writers.
std::unique_ptr<Pattern> TextCopy(const Pattern& p) {
    auto c = std::make_unique<Pattern>();
    c->flags = p.flags;
    c->name = p.name;
    c->url = p.url;
    c->header = p.header;
    c->match = p.match;
    c->bounds = p.bounds;
    c->limit = p.limit;
    c->replace = p.replace;
    return c;
}

int ReadSection(FilterWorkList& w, std::FILE* stream, Pattern*& list) {
    // The edited bit makes the destructor free pasted records when the dialog closes without a
    // commit.
    constexpr uint32_t kPasted = kPatNew | kPatEdited;
    return IsWeb(w) ? ReadWebFilters(stream, 0, kPasted, list) : ReadHeaderFilters(stream, 0, kPasted, list);
}

} // namespace

FilterWorkList::FilterWorkList(FilterSet s) : set(s) {
    for (Pattern* p = LiveFilterList(s); p; p = p->next)
        rows.push_back(p);
    total = static_cast<int>(rows.size());
}

FilterWorkList::~FilterWorkList() {
    FreeOwned(rows);
    FreeOwned(cut);
    FreeOwned(discard);
}

Pattern*& LiveFilterList(FilterSet s) {
    return s == FilterSet::Web ? WebFilterList : HeaderFilterList;
}

void WorkListInsert(FilterWorkList& w, std::unique_ptr<Pattern> p, size_t before) {
    Pattern* added = p.release(); // the work list owns it by its edited bit
    added->flags |= kPatEdited;
    added->next = added->prev = nullptr;
    // A position past the end is clamped to the end, so an insert into an empty list works with
    // any value of before.
    w.rows.insert(w.rows.begin() + static_cast<long>(std::min(before, w.rows.size())), added);
    ++w.total;
    w.changed = true;
}

void WorkListReplace(FilterWorkList& w, size_t row, std::unique_ptr<Pattern> p) {
    if (row >= w.rows.size()) return;
    Pattern* old = w.rows[row];
    Pattern* added = p.release(); // the work list owns it by its edited bit
    added->flags |= kPatEdited;
    added->next = added->prev = nullptr;
    w.rows[row] = added;
    // An edited record is in no live list, so it can be freed at once and total stays the same. A
    // live one is still linked there and has to wait on discard: with 5 rows, replacing one gives
    // 5 rows plus 1 discarded, so total becomes 6.
    if (old->Has(kPatEdited)) {
        std::unique_ptr<Pattern> owned(old); // built here and now replaced
    } else {
        w.discard.push_back(old);
        ++w.total;
    }
    w.changed = true;
}

void WorkListCut(FilterWorkList& w, std::vector<size_t> rows) {
    // Must come before cut is overwritten, or the earlier cut records would be in no vector and
    // drop out of the count behind total.
    w.discard.insert(w.discard.end(), w.cut.begin(), w.cut.end());
    w.cut = TakeRows(w, std::move(rows));
    w.changed = true;
}

void WorkListPaste(FilterWorkList& w, size_t before) {
    w.rows.insert(w.rows.begin() + static_cast<long>(std::min(before, w.rows.size())), w.cut.begin(),
                  w.cut.end());
    // Each pointer may sit in one vector only; left in cut as well, a pasted record would be freed
    // by the commit that places it.
    w.cut.clear();
    w.changed = true;
}

void WorkListDelete(FilterWorkList& w, std::vector<size_t> rows) {
    std::vector<Pattern*> taken = TakeRows(w, std::move(rows));
    w.discard.insert(w.discard.end(), taken.begin(), taken.end());
    w.changed = true;
}

void WorkListToggle(FilterWorkList& w, const std::vector<size_t>& rows, uint32_t bit) {
    std::vector<size_t> clean = CleanRows(rows, w.rows.size());
    // A non-empty clean list also proves that rows[0] exists for the read below.
    if (clean.empty()) return;
    // The first row in the caller's order decides; read before any row changes.
    const uint32_t first = w.rows[rows[0] < w.rows.size() ? rows[0] : clean[0]]->flags;
    for (size_t r : clean) {
        Pattern* p = w.rows[r];
        if (IsWeb(w)) {
            SetFlags(p, first & kPatActive ? p->flags & ~kPatActive : p->flags | kPatActive);
        } else {
            // If the first row has only In set and bit is kPatOut, marks becomes In and Out, and
            // every given row gets both. Its other flags are kept.
            uint32_t marks = (first & (kPatIn | kPatOut)) ^ bit;
            SetFlags(p, (p->flags & ~(kPatIn | kPatOut)) | marks);
        }
    }
    SettingsFlags |= kSfConfigChanged;
}

void WriteFilterRecords(std::FILE* stream, const FilterWorkList& w, const std::vector<size_t>& rows) {
    // The writers follow next links, so the chosen rows are chained through copies; linking the
    // records themselves would break the live list.
    std::vector<std::unique_ptr<Pattern>> copies;
    for (size_t r : CleanRows(rows, w.rows.size())) {
        copies.push_back(TextCopy(*w.rows[r]));
        if (copies.size() > 1) copies[copies.size() - 2]->next = copies.back().get();
    }
    const Pattern* chain = copies.empty() ? nullptr : copies.front().get();
    if (IsWeb(w))
        WriteWebFilters(stream, chain);
    else
        WriteHeaderFilters(stream, chain);
}

int WorkListPasteText(FilterWorkList& w, std::string_view text, size_t before) {
    std::string copy(text);
    if (copy.empty()) return 0;
    std::FILE* stream = fmemopen(copy.data(), copy.size(), "r");
    if (!stream) return 0;
    Pattern* list = nullptr;
    int n = 0;
    if (FindSection(stream, IsWeb(w) ? "patterns" : "HTTP headers")) n = ReadSection(w, stream, list);
    // Also reached when the section was found but gave no records, so the whole text is then tried
    // from its start.
    if (n == 0) {
        std::rewind(stream);
        n = ReadSection(w, stream, list);
    }
    std::fclose(stream);
    std::vector<Pattern*> read;
    for (Pattern* p = list; p;) {
        Pattern* next = p->next;
        // Take next first, then clear both links: from here the order is held by the vector, and
        // the commit builds new links.
        p->next = p->prev = nullptr;
        read.push_back(p);
        p = next;
    }
    // The records are the work list's from here, by their edited bit.
    if (IsWeb(w))
        w.rows.insert(w.rows.begin() + static_cast<long>(std::min(before, w.rows.size())), read.begin(),
                      read.end());
    else
        w.rows.insert(w.rows.begin(), read.begin(), read.end());
    w.total += static_cast<int>(read.size());
    if (!read.empty()) w.changed = true;
    return static_cast<int>(read.size());
}

} // namespace sievo
