// Reading a blocklist file: header keywords, comments, continuation lines, exclusions and the
// literals that decide which hash an entry goes into; reloading changed files.

#include "filters/blocklist.h"
#include "filters/blocklist_abp.h"
#include "filters/blocklist_background.h"
#include "filters/blocklist_token_index.h"

#include "core/app_state.h"
#include "platform/lock_table.h"
#include "platform/posix.h"
#include "platform/ui_seam.h"
#include "text/string_helpers.h"

#include <climits>
#include <cstring>
#include <memory>

namespace sievo {

namespace {

// A byte read as a signed 8-bit number is at most 32: blanks, control bytes and 0x80 up.
bool LowOrHigh(char c) {
    return static_cast<signed char>(c) <= 32;
}

// One line of at most kBlockLineMax bytes, without its newline. False at the end of file.
bool ReadBlockLine(std::FILE* f, std::string& line) {
    line.clear();
    int c = 0;
    while (line.size() < static_cast<size_t>(kBlockLineMax)) {
        c = std::getc(f);
        if (c == EOF) return !line.empty();
        if (c == '\n') return true;
        line.push_back(static_cast<char>(c));
    }
    return true;
}

// Does the next line start with a blank (and so continue this entry)?
bool NextLineContinues(std::FILE* f) {
    int c = std::getc(f);
    if (c == EOF) return false;
    std::ungetc(c, f);
    return c == ' ' || c == '\t';
}

void ScanKeywords(BlockList& list, std::string comment) {
    for (char& c : comment)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    uint32_t bits = 0;
    for (const BlockKeyword& k : kBlockKeywords)
        if (comment.find(k.word) != std::string::npos) bits |= k.bit;
    list.flags |= bits;
}

// The element a host literal must follow; returns the code after it, or null.
const uint8_t* SkipLeadingWildcard(const uint8_t* c) {
    switch (*c) {
    case kOpRepeat: {
        uint32_t head = (c[3] & kRepeatBounds) ? 8 : 4;
        return c + head + GetU16(c + 1);
    }
    case kOpStar:
    case kOpWord:
        return c + 1;
    case kOpGroup: {
        // A group of alternatives whose last one is empty: an optional host prefix.
        const uint8_t* end = c + 3 + GetU16(c + 1); // the group's end byte
        const uint8_t* a = c + 7;
        if (*a != kOpAlt) return nullptr;
        while (a < end && *a == kOpAlt)
            a += 3 + GetU16(a + 1) + 1;
        return a == end ? end + 1 : nullptr;
    }
    default:
        return nullptr;
    }
}

const uint8_t* SkipAndHeader(const uint8_t* c) {
    return (*c == kOpAnd || *c == kOpAndSame) ? c + 3 : c;
}

} // namespace

int LeadingLiteral(const uint8_t* code, const uint8_t** start) {
    const uint8_t* c = SkipAndHeader(code);
    if (start) *start = c;
    int n = 0;
    while (c[n] >= '!')
        ++n;
    return n;
}

int HostLiteral(const uint8_t* code, const uint8_t** start) {
    const uint8_t* c = SkipLeadingWildcard(SkipAndHeader(code));
    if (!c) return 0;
    if (start) *start = c;
    int n = 0;
    while (c[n] >= '!' && c[n] != '/' && c[n] != ':')
        ++n;
    return (c[n] == '/' || c[n] == ':') ? n : 0;
}

BlockItem* AddBlockItem(int index, const char* text) {
    BlockList* list = BlockListAt(index);
    return list ? AddBlockItemTo(*list, text) : nullptr;
}

BlockItem* AddBlockItemTo(BlockList& list, const char* text) {
    if (!text) return nullptr;
    bool exclude = *text == '~';
    if (exclude) ++text;
    std::string converted;
    if (list.Has(kBlJunkbuster)) {
        converted = ConvertJunkbusterLine(text);
        text = converted.c_str();
    }
    ExprPtr expr(CompileExpr(text));
    if (!expr) return nullptr;

    auto owned = std::make_unique<BlockItem>();
    BlockItem* item = owned.get();
    item->line = list.line_count;
    if (!list.Has(kBlNoHash)) {
        uint8_t prefix = list.Has(kBlNoPreHash) ? 0 : static_cast<uint8_t>(LeadingLiteral(expr->code));
        uint8_t host = list.Has(kBlNoUrlHash) ? 0 : static_cast<uint8_t>(HostLiteral(expr->code));
        if (host < kMinHostLiteral) host = 0;
        if (prefix < host)
            prefix = 0;
        else
            host = 0;
        item->prefix_len = prefix;
        item->host_len = host;
    }
    item->expr = std::move(expr);

    LockHold hold(kLockBlockLists);
    owned.release(); // the chain owns it from here
    BlockChain& chain = exclude ? list.exclude : list.unhashed;
    if (chain.last)
        chain.last->next.store(item, std::memory_order_release);
    else
        chain.first.store(item, std::memory_order_release);
    chain.last = item;
    ++list.item_count;
    return item;
}

namespace {

// The entries of an open list file in the matching-expression syntax; lines that start at or
// after limit are left alone.
void ReadNativeEntries(BlockList& list, std::FILE* f, long limit, const std::atomic<bool>* cancel) {
    std::string line, entry;
    long entry_offset = 0;
    int lines = 0;
    while (!list.Has(kBlLogFile)) {
        long line_start = std::ftell(f);
        if (line_start >= limit || (cancel && cancel->load(std::memory_order_relaxed))) break;
        if (!ReadBlockLine(f, line)) break;
        ++lines;
        if (entry.empty()) {
            entry_offset = line_start;
            list.line_count = lines;
        }
        bool continues = NextLineContinues(f);
        size_t b = 0;
        while (b < line.size() && (line[b] == ' ' || line[b] == '\t'))
            ++b;
        size_t e = line.size();
        while (e > b && LowOrHigh(line[e - 1]))
            --e;
        size_t piece = entry.size();
        entry.append(line, b, e - b);

        bool comment =
            entry.size() == piece || entry[piece] == '#' || static_cast<signed char>(entry[piece]) < 32;
        if (comment) {
            if (lines < kHeaderKeywordLines) ScanKeywords(list, entry.substr(piece));
            entry.resize(piece);
            if (entry.empty()) continue;
            (void)AddBlockItemTo(list, entry.c_str()); // dropped: cut short by a comment, no offset
            entry.clear();
            continue;
        }
        if (continues) continue;
        if (BlockItem* item = AddBlockItemTo(list, entry.c_str()))
            item->file_offset = static_cast<int32_t>(entry_offset);
        entry.clear();
    }
    list.line_count = lines;
}

} // namespace

bool ReadBlockListFile(BlockList& into, const std::string& path, long limit,
                       const std::atomic<bool>* cancel) {
    // A FIFO would wait for a writer for ever, a device would be read: regular files only.
    std::FILE* f = OpenRegularFile(path, "rb");
    if (!f) return false;
    char first[64] = {};
    bool abp = std::fgets(first, sizeof first, f) && IsAbpHeader(first);
    std::rewind(f);
    if (abp) {
        into.line_count = LoadAbpBlockList(into, f, limit, cancel);
        std::fclose(f);
        into.flags |= kBlLoaded | kBlAbp;
        return true;
    }
    ReadNativeEntries(into, f, limit, cancel);
    std::fclose(f);
    BuildBlockHash(into, kHashUrl);
    BuildBlockHash(into, kHashPrefix);
    BuildBlockTokenIndex(into);
    into.flags |= kBlLoaded;
    return true;
}

bool BlockListUnchanged(const BlockList& list, const char* path, int64_t* time, bool* have_time) {
    *time = 0;
    *have_time = FileModTime(path, time) == 1;
    // File names are case-sensitive here, so the same file means the same bytes of path.
    return !list.path.empty() && list.path == path && *have_time && *time != 0 && *time == list.file_time;
}

int LoadBlockList(const char* name, const char* path) {
    int index = FindBlockList(name, 1);
    BlockList* list = BlockListAt(index);
    if (!list) return 0;
    if (!path) path = "";
    while (*path == ' ' || *path == '\t')
        ++path;
    int64_t time = 0;
    bool have_time = false;
    if (BlockListUnchanged(*list, path, &time, &have_time)) {
        list->flags &= ~kBlStale;
        return 1;
    }

    std::string file = path;
    UnloadBlockList(*list);
    BlockList fresh;
    fresh.name = list->name;
    if (!have_time || !ReadBlockListFile(fresh, file, LONG_MAX, nullptr)) {
        AppErrorBox("Error opening block file...\n" + file);
        return 0;
    }
    fresh.file_time = time;
    LockHold hold(kLockBlockLists);
    SwapBlockListContents(*list, fresh);
    list->path = file;
    return 1;
}

void ReloadBlockfiles() {
    for (int i = BlockListCount() - 1; i >= 0; --i) {
        BlockList* l = BlockListAt(i);
        if (!l || !l->Has(kBlLoaded) || l->Has(kBlLogFile | kBlInMemory)) continue;
        std::string name = l->name, path = l->path;
        (void)LoadBlockList(name.c_str(), path.c_str()); // reported
    }
}

int ReloadBlockfilesIfIdle() {
    // The same gate the request cycle passes when it counts a request in.
    BoxesAfterLocks boxes;
    LockHold hold(kLockConfig);
    if (gCounters.ActiveConnections.load() != 0) return 0;
    ReloadBlockfiles();
    return 1;
}

void ApplyBlockListRows(const std::vector<BlockListRow>& rows) {
    for (int i = 0; i < BlockListCount(); ++i) {
        BlockList* l = BlockListAt(i);
        if (l && !l->Has(kBlInMemory)) l->flags |= kBlStale;
    }
    for (auto r = rows.rbegin(); r != rows.rend(); ++r)
        (void)LoadBlockList(r->name.c_str(), r->file.c_str()); // reported
    for (int i = 0; i < BlockListCount(); ++i) {
        BlockList* l = BlockListAt(i);
        if (l && l->Has(kBlStale)) UnloadBlockList(*l);
    }
}

} // namespace sievo
