#pragma once
// Blocklists: text files of matching expressions that filters consult with $LST. Each list
// keeps up to two hash indexes so that a lookup runs only a few of its entries. Records live
// in BlockListTable for the whole run (compiled expressions refer to them by index); loading
// and unloading replace a record's contents only while no request is being served.

#include "match/match_expr.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace sievo {

inline constexpr int kMaxBlockLists = 256;    // a compiled list number is one byte
inline constexpr int kBlockListNameMax = 30;  // longer names get no record
inline constexpr int kBlockLineMax = 4094;    // longer file lines go on as the next line
inline constexpr int kHeaderKeywordLines = 6; // keywords count in comments on lines below this
inline constexpr int kMinHostLiteral = 5;     // shorter host literals are not hashed
inline constexpr int kUrlHashBase = 6;        // shortest URL hash key
inline constexpr int kPrefixHashBase = 1;     // shortest prefix hash key
inline constexpr int kHashLengthBuckets = 16; // histogram of key lengths above the base
inline constexpr int kHashCapBucket = 9;      // from here the first populated length is taken
inline constexpr int kMaxUnhashedShare = 50;  // at most this many short entries stay unhashed
inline constexpr int kMinHashItems = 6;       // fewer candidates build no index
inline constexpr int kBlockLogLine = 80;      // trace lines are cut to this
inline constexpr int kBlockPathMax = 1023;    // written paths are cut to this

// BlockList::flags; the header keywords of the first lines set the bits of the same name.
inline constexpr uint32_t kBlLoaded = 0x1;
inline constexpr uint32_t kBlJunkbuster = 0x2;
inline constexpr uint32_t kBlStale = 0x4;
inline constexpr uint32_t kBlNoAddUrl = 0x8;
inline constexpr uint32_t kBlNoHash = 0x20;
inline constexpr uint32_t kBlNoUrlHash = 0x40;
inline constexpr uint32_t kBlNoPreHash = 0x80;
inline constexpr uint32_t kBlNoAppend = 0x100;
inline constexpr uint32_t kBlLogFile = 0x200;
inline constexpr uint32_t kBlInMemory = 0x400;
inline constexpr uint32_t kBlAbp = 0x800; // the first line is "[Adblock Plus ...]": read in that syntax

struct BlockKeyword {
    const char* word;
    uint32_t bit;
};
inline constexpr BlockKeyword kBlockKeywords[] = {
    {"junkbuster", kBlJunkbuster}, {"noaddurl", kBlNoAddUrl},   {"nohash", kBlNoHash},
    {"nourlhash", kBlNoUrlHash},   {"noprehash", kBlNoPreHash}, {"noappend", kBlNoAppend},
    {"logfile", kBlLogFile},
};

// BlockHash::kind
inline constexpr int kHashUrl = 1;
inline constexpr int kHashPrefix = 2;
inline constexpr int kHashSorted = 0x4;

// One entry. Hits and scans are statistics for the information pages; client threads bump
// them without ordering.
struct BlockItem {
    int32_t line = 0; // 1-based line the entry begins on
    std::atomic<int32_t> hits{0};
    std::atomic<int32_t> scans{0};
    int32_t file_offset = -1; // byte offset of the entry's first line, -1 when unknown
    uint8_t prefix_len = 0;   // leading literal length when it goes into the prefix hash
    uint8_t host_len = 0;     // host literal length when it goes into the URL hash
    ExprPtr expr;
    std::atomic<BlockItem*> next{nullptr};
};

// A chain of items in file order. Appends link a complete item at the end, so a walk that
// runs at the same time sees either the old end or the new item.
struct BlockChain {
    std::atomic<BlockItem*> first{nullptr};
    BlockItem* last = nullptr;
};

struct BlockHashItem {
    uint16_t key_len;
    uint32_t hash;
    BlockItem* item;
};

struct BlockHash {
    int kind = 0;          // kHashUrl or kHashPrefix, plus kHashSorted once sorted
    uint16_t shortest = 0; // every key of one index has the same length
    uint16_t longest = 0;
    int count = 0;
    int capacity = 0;
    std::vector<int> counts;          // by key length - shortest: items with a key that long
    std::vector<BlockHashItem> items; // capacity + 1, the last one zeroed
};

struct BlockTokenIndex;
struct AbpList;
struct BlockListLoad;

struct BlockList {
    std::atomic<uint32_t> flags{0};
    std::string name;
    std::string path;                 // empty when the list has no file
    int64_t file_time = 0;            // last-write time when last read or appended to
    std::FILE* append_file = nullptr; // held open for a log-file list
    int32_t line_count = 0;           // while loading: the line the entry being read began on
    int32_t item_count = 0;
    std::unique_ptr<BlockHash> prefix_hash;
    std::unique_ptr<BlockHash> url_hash;
    BlockChain unhashed;
    BlockChain hashed;
    BlockChain exclude;
    // The token index over the entries read from the file (entries in rank order); entries
    // appended later follow the tails in their chains and are tried after the index's.
    std::unique_ptr<BlockTokenIndex> include_index;
    std::unique_ptr<BlockTokenIndex> exclude_index;
    std::vector<BlockItem*> include_ranked;
    std::vector<BlockItem*> exclude_ranked;
    BlockItem* include_tail = nullptr;
    BlockItem* exclude_tail = nullptr;
    // The rules of a kBlAbp list.
    std::unique_ptr<AbpList> abp;
    // A reading of the file running beside the requests (under LockTable[7]).
    std::unique_ptr<BlockListLoad> load;

    BlockList() = default;
    BlockList(const BlockList&) = delete;
    BlockList& operator=(const BlockList&) = delete;
    ~BlockList();

    bool Has(uint32_t bits) const { return (flags.load(std::memory_order_acquire) & bits) != 0; }
};

// --- the table ---

// Index of the list of that name (blanks around it ignored, case-blind), searched from the
// last record; with add set an empty record is appended when none has the name. -1 for an
// empty or too long name, or when the table is full.
[[nodiscard]] int FindBlockList(const char* name, int add);
// Number of records.
int BlockListCount();
// The record, or null for an index outside the table.
BlockList* BlockListAt(int index);
// Frees every record (a full configuration load; only while no request is served).
void FreeBlockListTable();
// Frees a record's entries, hashes, path and held file; flags become 0, the name stays.
void UnloadBlockList(BlockList& list);

// --- loading ---

// Reads the file into the named list, unless it is the same file with the same last-write
// time. 1, or 0 when the file cannot be read (the list stays unloaded).
[[nodiscard]] int LoadBlockList(const char* name, const char* path);
// Compiles one entry and appends it to its chain. The new item, or null when the text does
// not compile.
[[nodiscard]] BlockItem* AddBlockItem(int index, const char* text);
[[nodiscard]] BlockItem* AddBlockItemTo(BlockList& list, const char* text);
// Adds an appended line to the loaded entries in the list's own syntax: a rule of a list in the
// blockers' syntax, else a matching expression. False when it does not parse.
[[nodiscard]] bool AddBlockLine(BlockList& list, const char* text);
// Is the list's file the one at path, with the last-write time it had when read? time gets the
// file's time, have_time whether it could be read.
bool BlockListUnchanged(const BlockList& list, const char* path, int64_t* time, bool* have_time);
// Reads the file into a record of its own (not in the table): its entries, flags and indexes,
// up to the first line that starts at or after limit, or until cancel is set. False when the
// file cannot be opened.
[[nodiscard]] bool ReadBlockListFile(BlockList& into, const std::string& path, long limit,
                                     const std::atomic<bool>* cancel);
// Exchanges what two records loaded (flags, counts, entries, indexes, file time), in a fixed
// number of steps; names, paths and held files stay. Under LockTable[7], with no lookup running
// on either.
void SwapBlockListContents(BlockList& a, BlockList& b);
// Builds the token index over every entry (not for nohash or logfile lists).
void BuildBlockTokenIndex(BlockList& list);
// A literal run of compiled code that every match contains, and whether it begins the match.
struct NativeRun {
    const uint8_t* b;
    const uint8_t* e;
    bool at_start;
};
// The literal runs of the code's top-level sequence; false when the code promises none.
bool NativeRequiredRuns(const uint8_t* code, std::vector<NativeRun>& runs);
// Builds the URL hash (kHashUrl) or the prefix hash (kHashPrefix) from the unhashed chain.
void BuildBlockHash(BlockList& list, int kind);
// Reads again every loaded file list whose file changed. Only while no request is served.
void ReloadBlockfiles();
// The request cycle's reload, at the first request after an idle time (the gate held, no
// request served): puts the lists read in the background since the last call in place of the
// old ones, and starts reading the big files that changed on threads of their own, so that
// requests go on meanwhile with what was loaded before (small ones are read at once).
void ReloadBlockfilesInBackground();
// Stops the readings running in the background and frees what they read (a full
// configuration load, an unload, shutdown). Not under LockTable[7].
void StopBlockListLoads();
void StopBlockListLoad(BlockList& list);
// ReloadBlockfiles for callers outside the request cycle (the main window, the match test):
// 1 when it ran, 0 when requests are being served (nothing was touched).
[[nodiscard]] int ReloadBlockfilesIfIdle();
// The configuration dialog's table: every file list marked stale, each (name, file) loaded
// from the last row to the first, then the lists still stale unloaded. Caller holds the
// configuration gate with no request active.
struct BlockListRow {
    std::string name;
    std::string file;
};
void ApplyBlockListRows(const std::vector<BlockListRow>& rows);

// Leading literal of compiled code: literal bytes at its start (after an "&" header).
int LeadingLiteral(const uint8_t* code, const uint8_t** start = nullptr);
// Host literal: the literal after one leading wildcard element, up to a "/" or ":"; 0 when
// the code has no such shape.
int HostLiteral(const uint8_t* code, const uint8_t** start = nullptr);
// Key hash: each byte (A-Z folded) into h rotated left by 7.
uint32_t BlockHashStep(uint32_t h, uint8_t c);

// --- lookups and appends ---

struct MatchState;

// The $LST lookup at st.position: the end of the matching entry, or null when no entry
// matches, an exclusion matches too, or the list is not loaded.
const char* MatchBlockList(int index, MatchState& st);
// The same on a list of matching expressions, telling which entry matched and which
// exclusion then cancelled it (each null when none).
const char* MatchBlockItems(BlockList& list, MatchState& st, BlockItem** hit, BlockItem** excluded);
// Adds a line to the list's file (unless noappend, or forced) and to the loaded list. 1, or 0
// when the index names no record.
[[nodiscard]] int AppendBlockList(int index, const char* text, int force);
// Closes a log-file list's held file and opens the list's file on the desktop. 1 or 0.
[[nodiscard]] int OpenBlockListFile(int index);

// Rewrites a junkbuster-style pattern into a matching expression.
std::string ConvertJunkbusterLine(const char* text);

// --- the [Blocklists] section ---

// Reads "List.name = file" lines up to the next section and loads each list.
void ReadBlocklistsSection(std::FILE* f);
// Writes the section for every loaded list that has a file.
void WriteBlocklistsSection(std::FILE* f);

// --- menus and accessors for the user interface and the information pages ---

inline constexpr int kMenuWithFile = 0x1; // label "&name:\tfile name"
inline constexpr int kMenuNoAddUrl = 0x2; // leave out noaddurl lists
struct BlockListMenuItem {
    int id;
    std::string label;
};
// One item per usable list (loaded, not in-memory), with id first_id + index.
std::vector<BlockListMenuItem> BlockListMenu(int first_id, int options);
// The file name without folders, "" when none.
std::string BlockListFileName(int index);
// Loaded with a file; index -1 asks whether any list is.
bool BlockListHasFile(int index);
bool BlockListHasFlags(int index, uint32_t bits);
// Items in a hash index, 0 when absent.
int BlockHashSize(const BlockHash* h);

// Fills the matching engine's blocklist hooks and the request cycle's reload hook.
void InstallBlockListHooks();

} // namespace sievo
