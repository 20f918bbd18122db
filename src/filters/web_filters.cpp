/*
 * Reads web page filters from a configuration section, builds them, links them into a doubly
 * linked list and writes them back. A record is first gathered as plain text, then BuildWebFilter
 * compiles its texts, and ReadWebFilters appends or merges only the filters that compiled. The
 * list owns its filters through raw pointers; a unique_ptr holds a filter just before it enters
 * and as it leaves. Merging keeps a cursor between calls, which ReadWebFilters resets at its start
 * and which is cleared when its filter is freed.
 */
#include "filters/web_filters.h"

#include "filters/filter_check.h"
#include "log/config_report.h"
#include "match/matcher.h"
#include "text/config_lines.h"

#include <new>
#include <string>

namespace sievo {

Pattern* WebFilterList = nullptr;

namespace {

// The filter most recently put in by a merge without a same-named partner; only the thread
// that reads a configuration uses it.
Pattern* gMergeCursor = nullptr;

constexpr std::string_view kLineBreak = "\r\n";

// Lengths are in bytes; what is past max is dropped without a report.
void AssignCut(std::string& text, std::string_view value, size_t max) {
    text.assign(value.substr(0, max));
}

// A continuation goes on after a line break while the text has room for it and two more
// characters; what does not fit is cut.
void AppendContinuation(std::string& text, std::string_view value, size_t max) {
    // With max 10, a text of 6 still takes a break and two characters, one of 7 takes nothing. The
    // test also keeps max - text.size() below from wrapping.
    if (text.size() + kLineBreak.size() + 2 > max) return;
    text.append(kLineBreak);
    text.append(value.substr(0, max - text.size()));
}

struct WebRecord {
    std::string name = kUnnamedPattern;
    std::string url, match, bounds, replace;
    int limit = kWebDefaultLimit;
    uint32_t flags = 0;
    bool has_match = false;
    // Tells a record that lacks Match, which is reported, from an empty stretch, which is skipped
    // silently.
    bool has_keys = false; // any key line at all
};

// Reads one record. False when the section ended (the record may still hold lines).
bool ReadRecord(std::FILE* stream, WebRecord& r) {
    char line[ConfigLineSize];
    // The text a quoted line would extend: set by Match, Url and Replace, null after any other
    // line that is not a continuation.
    std::string* continued = nullptr;
    size_t continued_max = 0;
    for (;;) {
        int c = ReadConfigLine(stream, line, sizeof line);
        if (c <= 0) return false;
        if (c < ' ') return true;
        if (c == '"' && continued) {
            std::string_view value;
            if (ContinuationValue(line, &value)) AppendContinuation(*continued, value, continued_max);
            continue;
        }
        continued = nullptr;
        std::string_view key, value;
        if (!SplitKeyValue(line, &key, &value)) continue;
        if (EqualNoCase(key, "Name")) {
            AssignCut(r.name, value, kWebNameMax);
        } else if (EqualNoCase(key, "Match")) {
            AssignCut(r.match, value, kWebMatchMax);
            r.has_match = true;
            continued = &r.match, continued_max = kWebMatchMax;
        } else if (EqualNoCase(key, "Url")) {
            AssignCut(r.url, value, kWebUrlMax);
            continued = &r.url, continued_max = kWebUrlMax;
        } else if (EqualNoCase(key, "Bounds")) {
            AssignCut(r.bounds, value, kWebBoundsMax);
        } else if (EqualNoCase(key, "Replace")) {
            AssignCut(r.replace, value, kWebReplaceMax);
            continued = &r.replace, continued_max = kWebReplaceMax;
        } else if (EqualNoCase(key, "Limit")) {
            if (!IsConfigNumber(value))
                ConfigDropped("Patterns", {}, "Limit is not a number: " + std::string(value));
            r.limit = ParseConfigNumber(value);
        } else if (EqualNoCase(key, "Active") || EqualNoCase(key, "Multi")) {
            if (!IsTruthValue(value))
                ConfigDropped("Patterns", {},
                              std::string(key) +
                                  " is not TRUE or FALSE, taken as FALSE: " + std::string(value));
            if (ParseTruth(value)) r.flags |= EqualNoCase(key, "Active") ? kPatActive : kPatMulti;
        } else {
            // "Actve = TRUE" would otherwise load as a filter switched off, without a word.
            ConfigDropped("Patterns", {}, "unknown key " + std::string(key) + ", ignored");
        }
        r.has_keys = true;
    }
}

// at must be in list; list itself changes only when at was the head.
void InsertBefore(Pattern* p, Pattern* at, Pattern*& list) {
    p->next = at;
    p->prev = at->prev;
    if (at->prev)
        at->prev->next = p;
    else
        list = p;
    at->prev = p;
}

void InsertAfter(Pattern* p, Pattern* at) {
    p->prev = at;
    p->next = at->next;
    if (at->next) at->next->prev = p;
    at->next = p;
}

// Writes text as a first line "<lead>\"...\"" and continuation lines "<indent>\"...\"". A
// line ends at CR LF, a lone CR or LF (LF CR is one break, so is CR LF LF).
void WriteLines(std::FILE* stream, const char* lead, const char* indent, const std::string& text) {
    const char* p = text.c_str();
    const char* end = p + text.size();
    bool first = true;
    auto put = [&](const char* b, size_t n) {
        // Runs once even for n = 0, so an empty text or an empty line in it still gets its pair of
        // quotes. Text past kWebWriteLineMax goes on a further indented line.
        do {
            size_t take = n > size_t(kWebWriteLineMax) ? size_t(kWebWriteLineMax) : n;
            std::fprintf(stream, "%s\"%.*s\"\n", first ? lead : indent, static_cast<int>(take), b);
            first = false;
            b += take;
            n -= take;
        } while (n > 0);
    };
    for (;;) {
        const char* b = p;
        while (p < end && *p != '\r' && *p != '\n')
            ++p;
        put(b, size_t(p - b));
        // Tested after put: "a\r\n" writes "a" and then an empty line, which stands for the break
        // at the end.
        if (p >= end) return;
        if (*p == '\r') {
            ++p;
            if (p < end && *p == '\n') {
                ++p;
                if (p < end && *p == '\n') ++p;
            }
        } else {
            ++p;
            if (p < end && *p == '\r') ++p;
        }
    }
}

} // namespace

// Returns 1, 0 when memory runs out, or -1 to -4 for a bad URL, Match, Bounds or Replace. With
// several bad texts the last in that order wins: a bad URL and a bad Replace give -4.
int BuildWebFilter(Pattern& p, uint32_t flags, std::string_view name, std::string_view url,
                   std::string_view match, std::string_view bounds, int limit, std::string_view replace) {
    try {
        ExprPtr match_expr, url_expr, bounds_expr;
        ReplacePtr code;
        int result = 1;
        if (!match.empty()) match_expr = ExprPtr(CompileExpr(std::string(match).c_str()));
        if (!url.empty() && !(url_expr = ExprPtr(CompileExpr(std::string(url).c_str())))) result = -1;
        if (!match_expr) result = -2;
        if (!bounds.empty() && !(bounds_expr = ExprPtr(CompileExpr(std::string(bounds).c_str()))))
            result = -3;
        if (!replace.empty() && !(code = ReplacePtr(CompileReplace(std::string(replace).c_str()))))
            result = -4;
        if (result != 1) return result;
        // Built aside and moved in at the end, so an exception or a bad text leaves p as it was.
        Pattern built;
        built.flags = flags;
        built.name.assign(name);
        built.url.assign(url);
        built.url_expr = std::move(url_expr);
        built.match.assign(match);
        built.match_expr = std::move(match_expr);
        built.bounds.assign(bounds);
        built.bounds_expr = std::move(bounds_expr);
        built.limit = limit;
        built.replace.assign(replace);
        built.replace_code = std::move(code);
        // Bounds, where given, provides the masks in place of Match. The pointer is not null,
        // since a missing match_expr has already led to a return.
        const MatchExpr* hint = built.bounds_expr ? built.bounds_expr.get() : built.match_expr.get();
        built.first_mask = hint->first_mask;
        built.second_mask = hint->second_mask;
        built.hint = BuildScanHint(built.match_expr.get(), built.bounds_expr.get());
        // The links are taken over from p, so a filter rebuilt while in a list keeps its place.
        built.next = p.next;
        built.prev = p.prev;
        p = std::move(built);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// Flags are left out, so filters that differ only in Active or Multi count as equal.
bool WebFilterEqual(const Pattern& a, const Pattern& b) {
    return a.limit == b.limit && EqualNoCase(a.name, b.name) && EqualNoCase(a.match, b.match) &&
           EqualNoCase(a.replace, b.replace) && EqualNoCase(a.bounds, b.bounds) && EqualNoCase(a.url, b.url);
}

// Returns 1 when the filter went in and 0 when an equal one was there, in which case owned is
// freed and the old filter stays as it is.
int MergeWebFilter(std::unique_ptr<Pattern> owned, Pattern*& list) {
    for (Pattern* f = list; f; f = f->next)
        if (WebFilterEqual(*f, *owned)) return 0;
    Pattern* p = owned.release(); // the list owns it from here
    for (Pattern* f = list; f; f = f->next) {
        // New filters are passed over as partners. If A1 and A2 come in with the name of an old A,
        // both go right before A and the order is A1, A2, A.
        if (!f->Has(kPatNew) && EqualNoCase(f->name, p->name)) {
            InsertBefore(p, f, list);
            return 1;
        }
    }
    // Filters without a partner go in front of the list, the first at the head and each later one
    // after the one before it, which keeps their file order.
    if (gMergeCursor) {
        InsertAfter(p, gMergeCursor);
    } else {
        p->prev = nullptr;
        p->next = list;
        if (list) list->prev = p;
        list = p;
    }
    gMergeCursor = p;
    return 1;
}

// Frees p on return, after its neighbours are joined; p must be in list.
void UnlinkWebFilter(Pattern* p, Pattern*& list) {
    std::unique_ptr<Pattern> owned(p); // the list lets go of it
    if (p->prev)
        p->prev->next = p->next;
    else
        list = p->next;
    if (p->next) p->next->prev = p->prev;
    // Otherwise the next merge would insert after a freed filter.
    if (gMergeCursor == p) gMergeCursor = nullptr;
}

void AppendWebFilter(std::unique_ptr<Pattern> owned, Pattern*& list) {
    Pattern* p = owned.release(); // the list owns it from here
    p->next = nullptr;
    p->prev = nullptr;
    if (!list) {
        list = p;
        return;
    }
    Pattern* last = list;
    while (last->next)
        last = last->next;
    InsertAfter(p, last);
}

int ReadWebFilters(std::FILE* stream, int merge, uint32_t initial_flags, Pattern*& list) {
    // A cursor left from an earlier merge could belong to another list.
    gMergeCursor = nullptr;
    Pattern* last = list;
    while (last && last->next)
        last = last->next;
    int kept = 0;
    // more turns false once the section ended, but the record read with it is still handled in
    // that round.
    for (bool more = true; more;) {
        WebRecord r;
        r.flags = initial_flags;
        more = ReadRecord(stream, r);
        if (!r.has_match) {
            if (r.has_keys) ConfigDropped("Patterns", r.name, "no Match, the record is dropped");
            continue;
        }
        std::unique_ptr<Pattern> p(new (std::nothrow) Pattern);
        if (!p) continue;
        if (int built = BuildWebFilter(*p, r.flags, r.name, r.url, r.match, r.bounds, r.limit, r.replace);
            built != 1) {
            ConfigDropped("Patterns", r.name,
                          built == -1   ? "URL does not compile"
                          : built == -2 ? "Match is empty or does not compile"
                          : built == -3 ? "Bounds does not compile"
                          : built == -4 ? "Replace does not compile"
                                        : "no memory");
            continue;
        }
        ReportUnknownCommands(
            "Patterns", r.name,
            {{"URL", r.url}, {"Match", r.match}, {"Bounds", r.bounds}, {"Replace", r.replace}});
        if (merge) {
            // Set before merging, so later records do not take this filter for an old partner.
            p->flags |= kPatNew;
            kept += MergeWebFilter(std::move(p), list);
            continue;
        }
        Pattern* added = p.release(); // the list owns it from here
        if (last)
            InsertAfter(added, last);
        else
            list = added;
        last = added;
        ++kept;
    }
    return kept;
}

void WriteWebFilters(std::FILE* stream, const Pattern* list) {
    std::fputs("[Patterns]\n", stream);
    for (const Pattern* p = list; p; p = p->next) {
        // Also an empty name: left out, it would read back as the unnamed filter's name.
        std::fprintf(stream, "Name = \"%s\"\n", p->name.c_str());
        WriteTruthLine(stream, "Active", p->Has(kPatActive));
        if (p->Has(kPatMulti)) WriteTruthLine(stream, "Multi", true);
        // A URL can hold line breaks too; written on one line it would not read back.
        if (!p->url.empty()) WriteLines(stream, "URL = ", "      ", p->url);
        // Kept on one line, because ReadRecord takes no continuation for Bounds.
        if (!p->bounds.empty()) std::fprintf(stream, "Bounds = \"%s\"\n", p->bounds.c_str());
        // Also a Limit of 0: left out, it would read back as the default.
        std::fprintf(stream, "Limit = %d\n", p->limit);
        WriteLines(stream, "Match = ", "        ", p->match);
        if (!p->replace.empty()) WriteLines(stream, "Replace = ", "          ", p->replace);
        std::fputs("\n", stream);
    }
    std::fputs("\n", stream);
}

// Frees from the tail back along prev, so both links must be right on every filter.
void FreeWebFilters(Pattern*& list) {
    Pattern* last = list;
    while (last && last->next)
        last = last->next;
    while (last) {
        std::unique_ptr<Pattern> owned(last); // the list lets go of it
        // Read before owned goes out of scope and frees the filter.
        last = last->prev;
    }
    list = nullptr;
    gMergeCursor = nullptr;
}

// A filter without a URL text applies to every URL. One whose match is kMatchEnd is refused here
// even when active.
bool WebFilterApplies(const Pattern& f, Conn& conn) {
    if (!f.Has(kPatActive) || f.match == kMatchEnd) return false;
    return !f.url_expr || MatchUrl(conn, f.url_expr.get());
}

} // namespace sievo
