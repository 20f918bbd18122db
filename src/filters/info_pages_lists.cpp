// The blocklist info pages: every loaded list with its sizes and header flags, and one list's
// entries with how often each was tried and matched since it was loaded.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "filters/blocklist.h"
#include "filters/blocklist_abp.h"
#include "filters/info_pages.h"
#include "platform/lock_table.h"
#include "text/string_helpers.h"
#include "text/text_buf.h"

namespace sievo {

namespace {

// An entry's text is shown up to this many characters of its file line, escaped within the
// bound.
constexpr int kItemTextMax = 80;
constexpr int kItemTextShown = 100;
// Bound of an escaped list or file name.
constexpr int kNameShown = 256;
// Rows of filters that matched, most hits first, on a page of a list in the blockers' syntax.
constexpr int kFilterRowsShown = 1000;

const char kListsHead[] = "<h2 class='bl'>Blocklist Information</h2><p>\r\n<table class='bl'>\r\n"
                          "<tr><td class='bl th c1' title='List name'>Name</td>"
                          "<td class='bl th c2' title='List Filename'>File</td>"
                          "<td class='bl th c3' title='Number of items in list'>Items</td>"
                          "<td class='bl th c4' title='Size of Prefix based hash'>Pre</td>"
                          "<td class='bl th c5' title='Size of URL based hash'>URL</td>"
                          "<td class='bl th c6' title='List header flags'>Flags</td></tr>\r\n";

const char kItemsHead[] = "<table class='ld'>\r\n"
                          "<tr><td class='ld th c1' title='Line number in file'>Line</td>"
                          "<td class='ld th c2' title='Number of checks this session'>Scans</td>"
                          "<td class='ld th c3' title='Number of matches this session'>Hits</td>"
                          "<td class='ld th c4' title='Prefix hash size'>Pre</td>"
                          "<td class='ld th c5' title='URL hash size'>URL</td>"
                          "<td class='ld th c6'>Match</td></tr>\r\n";

void AppendFlagNames(TextBuf* out, const BlockList& list) {
    bool any = list.Has(kBlAbp);
    if (any) (void)TextAppendStr(out, "Adblock Plus syntax"); // cut
    for (const BlockKeyword& k : kBlockKeywords) {
        if (!list.Has(k.bit)) continue;
        if (any) (void)TextAppendStr(out, ", "); // cut
        (void)TextAppendStr(out, k.word);        // cut
        any = true;
    }
    if (!any) (void)TextAppendStr(out, "(none)"); // cut
}

// The link through the "file" URL command that shows the list's file in the browser.
void AppendFileLink(TextBuf* out, const std::string& path) {
    (void)TextAppendStr(out, "http://");             // cut
    (void)TextAppendStr(out, gApp.UCPrefix.c_str()); // cut
    (void)TextAppendStr(out, "file//");              // cut
    TextBuf url;
    FileUrl(&url, path.c_str());
    constexpr int skip = sizeof "file:///" - 1;
    (void)TextAppendStr(out, url.length >= skip ? url.text + skip : ""); // cut
}

struct ItemRow {
    int line, scans, hits, prefix_len, host_len;
    int offset;
};

// The chain's items, most hits first and, for equal hits, lowest line first.
std::vector<ItemRow> SortedItems(const BlockChain& chain) {
    std::vector<ItemRow> rows;
    for (const BlockItem* i = chain.first.load(std::memory_order_acquire); i;
         i = i->next.load(std::memory_order_acquire))
        rows.push_back({i->line, i->scans.load(std::memory_order_relaxed),
                        i->hits.load(std::memory_order_relaxed), i->prefix_len, i->host_len, i->file_offset});
    std::stable_sort(rows.begin(), rows.end(), [](const ItemRow& a, const ItemRow& b) {
        return a.hits != b.hits ? a.hits > b.hits : a.line < b.line;
    });
    return rows;
}

// The start of the entry's line in the file, without its line end.
std::string LineAt(std::FILE* f, int offset) {
    if (std::fseek(f, offset, SEEK_SET) != 0) return {};
    char buf[kItemTextMax + 1];
    if (!std::fgets(buf, sizeof buf, f)) return {};
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

void AppendSection(TextBuf* out, const char* title, const std::vector<ItemRow>& rows, std::FILE* f) {
    if (rows.empty()) return;
    TextFormat(out, "<h3 class='ld'>%s</h3>", title);
    (void)TextAppendStr(out, kItemsHead); // cut
    for (const ItemRow& r : rows) {
        TextFormat(out,
                   "<tr><td class='ld c1'>%d</td><td class='ld c2'>%d</td><td class='ld c3'>%d</td>"
                   "<td class='ld c4'>%d</td><td class='ld c5'>%d</td><td class='ld c6'>",
                   r.line, r.scans, r.hits, r.prefix_len, r.host_len);
        if (r.offset < 0)
            (void)TextAppendStr(out, "(unknown)"); // cut
        else
            HtmlEscape(out, LineAt(f, r.offset).c_str(), kItemTextShown);
        (void)TextAppendStr(out, "</td></tr>\r\n"); // cut
    }
    (void)TextAppendStr(out, "</table>\r\n"); // cut
}

} // namespace

int InfoBlockLists(TextBuf* out) {
    (void)TextAppendStr(out, kListsHead); // cut
    // Appends and new records change the table under this lock; nothing here waits on anything.
    LockHold hold(kLockBlockLists);
    for (int i = 0; i < BlockListCount(); i++) {
        const BlockList* list = BlockListAt(i);
        if (!list || !list->Has(kBlLoaded)) continue;
        TextBuf name;
        UrlEscape(&name, list->name.c_str(), kUrlEscapePlain);
        TextFormat(out, "<tr><td class='bl c1'><a href='%s'>", name.c_str());
        HtmlEscape(out, list->name.c_str(), kNameShown);
        (void)TextAppendStr(out, "</a></td><td class='bl c2'><a href='"); // cut
        AppendFileLink(out, list->path);
        (void)TextAppendStr(out, "'>"); // cut
        HtmlEscape(out, BlockListFileName(i).c_str(), kNameShown);
        TextFormat(out,
                   "</a></td><td class='bl c3'>%d</td><td class='bl c4'>%d</td><td class='bl c5'>%d</td>"
                   "<td class='bl c6'>",
                   list->item_count, BlockHashSize(list->prefix_hash.get()),
                   BlockHashSize(list->url_hash.get()));
        AppendFlagNames(out, *list);
        (void)TextAppendStr(out, "</td></tr>\r\n"); // cut
    }
    (void)TextAppendStr(out, "</table>\r\n"); // cut
    return 1;
}

namespace {

// A list in the blockers' syntax: its counts, then the filters that matched.
void AppendAbpList(TextBuf* out, const BlockList& list) {
    const AbpList& abp = *list.abp;
    const AbpCounts& n = abp.counts;
    (void)TextAppendStr(out, "<h2 class='ld'>Information for List ");
    HtmlEscape(out, list.name.c_str(), kNameShown);
    (void)TextAppendStr(out, "</h2><p>\r\n");
    TextFormat(out,
               "<p class='ld'>Format: Adblock Plus filters. Network filters: %d, exceptions: %d, "
               "element hiding: %d, skipped: %d, unreadable lines: %d, cancelled by badfilter: %d</p>\r\n",
               n.network, n.exceptions, n.hiding, n.skipped, n.bad, n.badfilter);
    struct Row {
        int line, hits;
        const std::string* text;
    };
    std::vector<Row> rows;
    for (const std::vector<AbpFilter>* v : {&abp.blocks, &abp.exceptions})
        for (const AbpFilter& f : *v)
            if (int h = f.hits.load(std::memory_order_relaxed)) rows.push_back({f.line, h, &f.text});
    for (const AbpAppended* a = abp.appended.first.load(std::memory_order_acquire); a;
         a = a->next.load(std::memory_order_acquire))
        if (int h = a->filter.hits.load(std::memory_order_relaxed))
            rows.push_back({a->filter.line, h, &a->filter.text});
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.hits != b.hits ? a.hits > b.hits : a.line < b.line;
    });
    if (rows.size() > static_cast<size_t>(kFilterRowsShown)) rows.resize(kFilterRowsShown);
    (void)TextAppendStr(out, "<h3 class='ld'>Filters that matched</h3><table class='ld'>\r\n"
                             "<tr><td class='ld th c1' title='Line number in file'>Line</td>"
                             "<td class='ld th c3' title='Number of matches this session'>Hits</td>"
                             "<td class='ld th c6'>Filter</td></tr>\r\n");
    for (const Row& r : rows) {
        TextFormat(out, "<tr><td class='ld c1'>%d</td><td class='ld c3'>%d</td><td class='ld c6'>", r.line,
                   r.hits);
        HtmlEscape(out, r.text->c_str(), kItemTextShown);
        (void)TextAppendStr(out, "</td></tr>\r\n");
    }
    (void)TextAppendStr(out, "</table>\r\n");
}

} // namespace

int InfoBlockList(TextBuf* out, std::string_view name) {
    const std::string wanted(name);
    std::string list_name, path;
    std::vector<ItemRow> excluded, unhashed, hashed;
    {
        // A copy of what the page shows; the file is read after the lock is left.
        LockHold hold(kLockBlockLists);
        const BlockList* list = BlockListAt(FindBlockList(wanted.c_str(), 0));
        if (!list || !list->Has(kBlLoaded) || list->path.empty()) return 0;
        if (list->abp) {
            AppendAbpList(out, *list);
            return 1;
        }
        list_name = list->name;
        path = list->path;
        excluded = SortedItems(list->exclude);
        unhashed = SortedItems(list->unhashed);
        hashed = SortedItems(list->hashed);
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return 0;
    (void)TextAppendStr(out, "<h2 class='ld'>Information for List "); // cut
    HtmlEscape(out, list_name.c_str(), kNameShown);
    (void)TextAppendStr(out, "</h2><p>\r\n"); // cut
    AppendSection(out, "Excluded List", excluded, f.get());
    AppendSection(out, "Non-Hashed Items", unhashed, f.get());
    AppendSection(out, "Hashed Items", hashed, f.get());
    return 1;
}

} // namespace sievo
