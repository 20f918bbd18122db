#pragma once
// Lists in the filter syntax of the browser blockers (the first line "[Adblock Plus ...]"):
// network filters with their options, exceptions, and element hiding rules. Rules that ask
// for something this proxy cannot do are skipped and counted, never read as a broader rule.

#include "filters/blocklist_token_index.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace re2 {
class RE2;
}

namespace sievo {

// Request types, one bit each.
inline constexpr uint32_t kTypeScript = 0x1;
inline constexpr uint32_t kTypeImage = 0x2;
inline constexpr uint32_t kTypeStylesheet = 0x4;
inline constexpr uint32_t kTypeXhr = 0x8;
inline constexpr uint32_t kTypeSubdocument = 0x10;
inline constexpr uint32_t kTypeDocument = 0x20;
inline constexpr uint32_t kTypeFont = 0x40;
inline constexpr uint32_t kTypeMedia = 0x80;
inline constexpr uint32_t kTypeObject = 0x100;
inline constexpr uint32_t kTypePing = 0x200;
inline constexpr uint32_t kTypeWebsocket = 0x400;
inline constexpr uint32_t kTypeOther = 0x800;
inline constexpr uint32_t kTypeAll = 0xFFF;

// Party bits of a filter and of a request.
inline constexpr uint8_t kPartyFirst = 0x1;
inline constexpr uint8_t kPartyThird = 0x2;

inline constexpr int kAbpRegexMemory = 1 << 20; // bytes one regex filter may compile into
inline constexpr int kAbpLineMax = 8192;        // longer lines are skipped

// The type of a name as the lists and the tool write it ("script", "xhr", "main_frame" ...);
// 0 for an unknown name.
uint32_t RequestTypeByName(std::string_view name);

// AbpFilter::flags
inline constexpr uint16_t kAbpException = 0x1;
inline constexpr uint16_t kAbpImportant = 0x2;
inline constexpr uint16_t kAbpMatchCase = 0x4;
inline constexpr uint16_t kAbpLeftAnchor = 0x8;  // "|" before the pattern
inline constexpr uint16_t kAbpHostAnchor = 0x10; // "||"
inline constexpr uint16_t kAbpRightAnchor = 0x20;
inline constexpr uint16_t kAbpRegex = 0x40;

// The sites a filter is for (its domain= option), each list sorted.
struct AbpDomains {
    std::vector<std::string> domains; // where it applies
    std::vector<std::string> not_domains;
};

struct AbpFilter {
    uint16_t flags = 0;
    uint8_t party = kPartyFirst | kPartyThird;
    uint32_t types = kTypeAll;
    int32_t line = 0;
    std::atomic<int32_t> hits{0};
    std::string text;                  // the line as written
    std::vector<std::string> segments; // the pattern cut at "*" (small letters unless match-case)
    std::unique_ptr<AbpDomains> sites; // domain=, null for a filter that applies everywhere
    std::unique_ptr<re2::RE2> regex;

    AbpFilter();
    AbpFilter(AbpFilter&&) noexcept;
    AbpFilter& operator=(AbpFilter&&) noexcept;
    ~AbpFilter();
};

// Element hiding: a selector and the domains it is for (none: every page).
struct AbpHideRule {
    std::string selector;
    std::vector<std::string> domains;
    std::vector<std::string> not_domains;
    bool exception = false;
};

struct AbpCounts {
    int network = 0;
    int exceptions = 0;
    int hiding = 0;
    int skipped = 0;   // rules with options or forms this proxy cannot honour
    int bad = 0;       // lines that do not parse
    int badfilter = 0; // filters cancelled by a $badfilter rule
};

// What a candidate must pass before its pattern is run: its types and parties (AbpKind), and
// the byte pairs its literal pieces hold (PairBit), each of which the URL must hold too.
struct AbpGate {
    uint32_t kind;
    uint64_t pairs;
};

// The pairs every URL a filter matches holds: those of its literal pieces, "^" left out. 0
// for a regex.
uint64_t FilterPairs(const AbpFilter& f);

// A rule appended while the list is in use ($ADDLST, the add-URL dialog): linked in complete at
// the end of its chain, so that a lookup running at the same time sees either the old end or
// the new rule. The lookups try these after the indexed ones, as the file order has them.
struct AbpAppended {
    AbpFilter filter; // a network filter or an exception
    AbpHideRule hide; // or an element hiding rule
    std::atomic<AbpAppended*> next{nullptr};
};

struct AbpAppendChain {
    std::atomic<AbpAppended*> first{nullptr};
    AbpAppended* last = nullptr; // under LockTable[7]

    AbpAppendChain() = default;
    AbpAppendChain(const AbpAppendChain&) = delete;
    AbpAppendChain& operator=(const AbpAppendChain&) = delete;
    ~AbpAppendChain();
    void Link(std::unique_ptr<AbpAppended> rule);
};

struct AbpList {
    std::vector<AbpFilter> blocks;     // important ones first, then in file order
    std::vector<AbpFilter> exceptions; // in file order
    BlockTokenIndex block_index;
    BlockTokenIndex exception_index;
    // Each filter's gate, dense so that most candidates are turned down without touching the
    // filter itself.
    std::vector<AbpGate> block_gates;
    std::vector<AbpGate> exception_gates;
    std::vector<AbpHideRule> hiding;
    // Rules by each domain they name (hiding rules and exceptions), and the exceptions that
    // name none.
    std::unordered_map<std::string, std::vector<uint32_t>> hiding_by_domain;
    std::vector<uint32_t> unhide_everywhere;
    AbpCounts counts; // appends count in too (under LockTable[7])
    // Appended since the file was read: network filters and exceptions, hiding rules.
    AbpAppendChain appended;
    AbpAppendChain appended_hiding;
};

// A filter's types, with its party bits above them.
constexpr uint32_t AbpKind(uint32_t types, uint8_t party) {
    return types | static_cast<uint32_t>(party) << 16;
}

// The request as a list sees it.
struct AbpRequest {
    std::string_view url;  // with its scheme
    size_t host_begin = 0; // the host within url
    size_t host_end = 0;
    std::string_view source; // host of the page that asked for it, empty when unknown
    uint32_t type = kTypeOther;
};

// The verdict of a lookup.
struct AbpVerdict {
    const AbpFilter* block = nullptr;     // the blocking filter that matched
    const AbpFilter* exception = nullptr; // the exception that let the request through
};

// What one line of a list is, read on its own.
enum class AbpLineKind { None, Filter, Hiding, Skipped, Bad, Badfilter };
struct AbpLine {
    AbpLineKind kind = AbpLineKind::None; // None: a comment, a blank or the header
    AbpFilter filter;                     // kind Filter
    AbpHideRule hide;                     // kind Hiding
};

// Reads the lines of a list (the header line included) into a new list.
class AbpBuilder {
public:
    AbpBuilder();
    ~AbpBuilder();
    void Line(std::string_view line, int number);
    std::unique_ptr<AbpList> Finish();
    // Reads one line and hands back what it made instead of keeping it.
    AbpLine One(std::string_view line, int number);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Does the first line start an ABP list?
bool IsAbpHeader(std::string_view first_line);

// Finds the host in the request's URL (its party is found when a filter asks).
void PrepareAbpRequest(AbpRequest& rq);

// The lookup: the first blocking filter that matches (important ones first) and, unless it is
// important, the first exception that matches too. Counts the hits.
AbpVerdict MatchAbp(const AbpList& list, const AbpRequest& rq);

// Does one network filter match (pattern, type, party and domains)? lower_url is rq.url in
// small letters.
bool AbpFilterMatches(const AbpFilter& f, const AbpRequest& rq, std::string_view lower_url);

// Adds one line to a list that lookups may be reading at the same time (under LockTable[7]):
// a rule is honoured from the next lookup on. False when the line does not parse. A $badfilter
// line cancels its filter only when the file is read again.
[[nodiscard]] bool AppendAbpLine(AbpList& list, std::string_view line, int number);

// Does the list hold any element hiding rule?
bool AbpHasHiding(const AbpList& list);

// Element hiding: the selectors of the list for a page on that host (host in small letters).
std::vector<std::string> AbpHidingRules(const AbpList& list, std::string_view host);
// The same joined by ", ".
std::string AbpHidingSelectors(const AbpList& list, std::string_view host);

// Does host equal domain or end with "." domain?
bool HostInDomain(std::string_view host, std::string_view domain);

} // namespace sievo

namespace sievo {

struct BlockList;
struct MatchState;

// Reads an open list file whose first line is the header into list.abp, up to the first line
// that starts at or after limit, or until cancel is set; the lines read.
int LoadAbpBlockList(BlockList& list, std::FILE* f, long limit, const std::atomic<bool>* cancel);
// The $LST lookup on such a list: the text at the state's position is the request's own URL
// (a URL test) or a URL written in a page. The end of that URL when a filter blocks it and
// no exception lets it through, else null.
const char* MatchAbpBlockList(BlockList& list, MatchState& st);

} // namespace sievo
