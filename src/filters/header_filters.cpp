#include "filters/header_filters.h"

#include "core/header_node.h"
#include "core/session.h"
#include "filters/filter_check.h"
#include "filters/list_hit.h"
#include "log/config_report.h"
#include "match/compile_command.h"
#include "match/expand_replace.h"
#include "match/matcher.h"
#include "proxy/header_filters_in_use.h"
#include "text/config_lines.h"

#include <new>
#include <string>

namespace sievo {

Pattern* HeaderFilterList = nullptr;

namespace {

constexpr std::string_view kStarMatch = "*";
constexpr std::string_view kUrlKeyPrefix = "URL:";

bool BelowBang(char c) {
    return static_cast<signed char>(c) < '!';
}

bool IsUrlKey(std::string_view key) {
    return key.size() >= kUrlKeyPrefix.size() &&
           EqualNoCase(key.substr(0, kUrlKeyPrefix.size()), kUrlKeyPrefix);
}

// Runs expr over [b, e) held in memory; the byte at e must be readable.
const char* RunOver(MatchState& st, const MatchExpr* expr, const char* b, const char* e) {
    st.position = b;
    st.end = e;
    st.read_pos = const_cast<char*>(e) + 1; // never written: nothing is fetched without a buffer
    st.buffer = nullptr;
    return MatchRun(st, expr);
}

const char* RunOver(MatchState& st, const MatchExpr* expr, const TextBuf& text) {
    const char* b = text.c_str();
    return RunOver(st, expr, b, b + text.length);
}

// Expands the filter's replacement into value; its length, or -1 when the expansion failed.
int Expand(MatchState& st, const Pattern& f, char* value) {
    value[0] = 0;
    return ExpandReplace(st, f.replace_code.get(), value, 0, kHeaderValueMax);
}

void SetNodeValue(HeaderNode& h, const char* value) {
    TextBuf v;
    if (TextSet(&v, value)) h.value = std::move(v);
}

void AddHeader(MatchState& st, HeaderList& headers, const Pattern& f, char* value) {
    MatchReset(st);
    if (Expand(st, f, value) >= 0) (void)HeaderAppend(headers, f.header, value); // best-effort
}

HeaderNode* FindFrom(HeaderNode* n, std::string_view name) {
    for (; n; n = n->next)
        if (HeaderNameEq(n->name, name)) return n;
    return nullptr;
}

void RunUrlFilter(MatchState& st, const Pattern& f, const RequestInfo& rq, char* value) {
    if (f.match_expr) {
        if (!rq.url || !rq.url_end || rq.url_end < rq.url) return;
        if (!RunOver(st, f.match_expr.get(), rq.url, rq.url_end)) return;
    }
    // Size 0: the text is thrown away, only the commands take effect.
    (void)ExpandReplace(st, f.replace_code.get(), value, 0, 0); // side-effects
}

void RunHeaderFilter(MatchState& st, const Pattern& f, HeaderList& headers, char* value) {
    if (headers.Empty()) {
        if (!f.match_expr && f.replace_code) AddHeader(st, headers, f, value);
        return;
    }
    const bool star = f.match == kStarMatch;
    bool found = false;
    for (HeaderNode* at = headers.first; HeaderNode* h = FindFrom(at, f.header);) {
        found = true;
        at = h->next;
        if (st.flags & kMatchStop) break;
        if (f.match_expr && !star) {
            MatchReset(st);
            if (!RunOver(st, f.match_expr.get(), h->value)) continue;
        } else if (!f.match_expr && f.replace_code) {
            MatchReset(st);
        }
        if (!f.replace_code) {
            HeaderRemove(headers, h, nullptr);
        } else if (Expand(st, f, value) >= 0) {
            SetNodeValue(*h, value);
        }
    }
    if (found || !f.replace_code || star) return;
    if (f.match_expr) {
        MatchReset(st);
        static const char kEmpty[1] = "";
        if (!RunOver(st, f.match_expr.get(), kEmpty, kEmpty)) return;
    }
    AddHeader(st, headers, f, value);
}

// Lines of one [HTTP headers] record.
struct HeaderRecord {
    std::string key, url, match, replace;
    bool has_key = false;
    uint32_t flags = 0;
};

// Reads one record. False when the section ended (the record may still hold lines).
bool ReadRecord(std::FILE* stream, HeaderRecord& r) {
    char line[ConfigLineSize];
    for (;;) {
        int c = ReadConfigLine(stream, line, sizeof line);
        if (c <= 0) return false;
        if (c < ' ') return true;
        std::string_view key, value;
        if (!SplitKeyValue(line, &key, &value)) continue;
        if (EqualNoCase(key, "Key")) {
            r.key.assign(value);
            r.has_key = true;
        } else if (EqualNoCase(key, "URL")) {
            r.url.assign(value);
        } else if (EqualNoCase(key, "Match")) {
            r.match.assign(value);
        } else if (EqualNoCase(key, "Replace")) {
            r.replace.assign(value);
        } else if (EqualNoCase(key, "In") || EqualNoCase(key, "Out")) {
            if (!IsTruthValue(value))
                ConfigDropped("HTTP headers", {},
                              std::string(key) +
                                  " is not TRUE or FALSE, taken as FALSE: " + std::string(value));
            if (ParseTruth(value)) r.flags |= EqualNoCase(key, "In") ? kPatIn : kPatOut;
        } else {
            // Read on, but say so: "Mtach" would otherwise load as a filter without a Match.
            ConfigDropped("HTTP headers", {}, "unknown key " + std::string(key) + ", ignored");
        }
    }
}

bool IsDuplicateOf(const Pattern* list, const Pattern& p) {
    for (; list; list = list->next)
        if (HeaderFilterDuplicate(*list, p)) return true;
    return false;
}

void WriteText(std::FILE* stream, const char* key, const std::string& text) {
    if (!text.empty()) std::fprintf(stream, "%s = \"%s\"\n", key, text.c_str());
}

} // namespace

std::string_view HeaderNameOfKey(std::string_view key) {
    size_t n = 0;
    while (n < key.size() && key[n] != ':' && key[n] != 0 && !BelowBang(key[n]))
        ++n;
    return key.substr(0, n);
}

int BuildHeaderFilter(Pattern& p, uint32_t flags, std::string_view key, std::string_view url,
                      std::string_view match, std::string_view replace) {
    try {
        ExprPtr url_expr, match_expr;
        ReplacePtr code;
        if (!url.empty() && !(url_expr = ExprPtr(CompileExpr(std::string(url).c_str())))) return -2;
        if (!match.empty() && !(match_expr = ExprPtr(CompileExpr(std::string(match).c_str())))) return -1;
        if (!replace.empty() && !(code = ReplacePtr(CompileReplace(std::string(replace).c_str())))) return -3;
        Pattern built;
        built.flags = flags;
        built.name.assign(key);
        built.header.assign(HeaderNameOfKey(key));
        built.url.assign(url);
        built.url_expr = std::move(url_expr);
        built.match.assign(match);
        built.match_expr = std::move(match_expr);
        built.replace.assign(replace);
        built.replace_code = std::move(code);
        built.next = p.next;
        p = std::move(built);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

bool HeaderFilterDuplicate(const Pattern& a, const Pattern& b) {
    return EqualNoCase(a.header, b.header) && EqualNoCase(a.match, b.match) &&
           EqualNoCase(a.replace, b.replace) && EqualNoCase(a.url, b.url);
}

void InsertHeaderFilter(Pattern*& list, std::unique_ptr<Pattern> owned) {
    Pattern* p = owned.release(); // the list owns it from here
    // After the filters of equal rank already there, so that saving and loading again keeps the
    // order in which they act. The URL filters stay in front: the others are ordered among
    // themselves only.
    Pattern** link = &list;
    while (*link && IsUrlKey((*link)->name))
        link = &(*link)->next;
    if (!IsUrlKey(p->name))
        while (*link && CompareNoCase((*link)->name, p->name) <= 0)
            link = &(*link)->next;
    p->next = *link;
    *link = p;
}

int ReadHeaderFilters(std::FILE* stream, int merge, uint32_t initial_flags, Pattern*& list) {
    int added = 0;
    for (bool more = true; more;) {
        HeaderRecord r;
        r.flags = initial_flags;
        more = ReadRecord(stream, r);
        if (!r.has_key) continue;
        // An empty Key is not written back, so such a filter would vanish at the next load: it
        // never applies anyway (it names no header), so drop it now.
        if (r.key.empty()) {
            ConfigDropped("HTTP headers", "", "Key is empty");
            continue;
        }
        std::unique_ptr<Pattern> p(new (std::nothrow) Pattern);
        if (!p) continue;
        if (int built = BuildHeaderFilter(*p, r.flags, r.key, r.url, r.match, r.replace); built != 1) {
            ConfigDropped("HTTP headers", r.key,
                          built == -2   ? "URL does not compile"
                          : built == -1 ? "Match does not compile"
                          : built == -3 ? "Replace does not compile"
                                        : "no memory");
            continue;
        }
        ReportUnknownCommands("HTTP headers", r.key,
                              {{"URL", r.url}, {"Match", r.match}, {"Replace", r.replace}});
        if (merge) {
            p->flags |= kPatNew;
            if (IsDuplicateOf(list, *p)) continue;
        }
        InsertHeaderFilter(list, std::move(p));
        ++added;
    }
    return added;
}

void WriteHeaderFilters(std::FILE* stream, const Pattern* list) {
    std::fputs("[HTTP headers]\n", stream);
    for (const Pattern* p = list; p; p = p->next) {
        WriteTruthLine(stream, "In", p->Has(kPatIn));
        WriteTruthLine(stream, "Out", p->Has(kPatOut));
        WriteText(stream, "Key", p->name);
        WriteText(stream, "URL", p->url);
        WriteText(stream, "Match", p->match);
        WriteText(stream, "Replace", p->replace);
        std::fputs("\n", stream);
    }
    std::fputs("\n", stream);
}

void FreeHeaderFilters(Pattern*& list) {
    while (list) {
        std::unique_ptr<Pattern> owned(list); // the list lets go of it
        list = list->next;
    }
}

namespace {

// What the killed page tells the user: the filter, and the list entry it found.
void NoteKiller(Session& s, const Pattern& f) {
    s.kill_note = "the header filter \"" + f.name + "\"";
    const ListHit& hit = LastListHit();
    if (!hit.list.empty()) s.kill_note += " (list " + hit.list + ", line " + std::to_string(hit.line) + ")";
}

} // namespace

int FilterHeaders(Conn& owner, Session& s, int direction) {
    MatchState st{};
    st.input = &owner;
    st.output = &s.client;
    st.tag = kTagHeader;
    HeaderFiltersInUse(+1);
    // One value buffer for the run; on the heap, client threads' stacks are not large.
    std::unique_ptr<char[]> value(new (std::nothrow) char[kHeaderValueMax]);
    if (value) {
        for (Pattern *f = HeaderFilterList, *next; f; f = next) {
            next = f->next;
            if (!(f->flags & static_cast<uint32_t>(direction)) || f->header.empty()) continue;
            ClearListHit();
            if (f->url_expr && !MatchUrl(s.client, f->url_expr.get())) continue;
            // Captures of an earlier filter may point into a header value it replaced.
            MatchReset(st);
            const bool killed_before = (st.flags & kMatchKill) != 0;
            if (f->header == kUrlPseudoHeader)
                RunUrlFilter(st, *f, s.req, value.get());
            else
                RunHeaderFilter(st, *f, owner.headers, value.get());
            if (!killed_before && (st.flags & kMatchKill)) NoteKiller(s, *f);
        }
    }
    MatchRelease(st);
    HeaderFiltersInUse(-1);
    return (st.flags & kMatchKill) ? 1 : 0;
}

} // namespace sievo
