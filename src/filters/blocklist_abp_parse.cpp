// Reading the lines of a list in the browser blockers' filter syntax: network filters with
// their options, element hiding rules, and the forms that are skipped and counted.

#include "filters/blocklist_abp.h"

#include <re2/re2.h>

#include <algorithm>
#include <span>
#include <unordered_set>

namespace sievo {

namespace {

// Turns the text lines of a filter list into the AbpList that requests and pages are checked
// against. Each line given to AbpBuilder::Line goes to Impl::Hiding or Impl::Network, or is just
// counted or ignored; both collect rules in Impl. Finish, called after the last line, drops
// cancelled filters, builds an index for blocks and one for exceptions, and moves the rules into
// the list. A filter's id is its position in its vector, so the order must be settled before
// indexing. Domains and patterns are folded to small letters on the way in, except match-case
// patterns, because matching compares bytes.
std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = static_cast<char>(FoldByte(static_cast<uint8_t>(c)));
    return r;
}

// Cuts blanks and control bytes (32 and below) from both ends. The cast matters where char is
// signed: a byte from 0x80 up would be negative there and be cut as well.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && static_cast<uint8_t>(s.front()) <= 32)
        s.remove_prefix(1);
    while (!s.empty() && static_cast<uint8_t>(s.back()) <= 32)
        s.remove_suffix(1);
    return s;
}

bool StartsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// Splits a domain list ("a.com|~b.a.com" or "a.com,~b.com"); false for a form we cannot
// honour (a wildcard top-level domain, a regex).
bool ReadDomains(std::string_view s, char sep, std::vector<std::string>& in, std::vector<std::string>& out) {
    while (!s.empty()) {
        size_t n = s.find(sep);
        std::string_view d = Trim(s.substr(0, n));
        s = n == std::string_view::npos ? std::string_view() : s.substr(n + 1);
        if (d.empty()) continue;
        bool neg = d[0] == '~';
        if (neg) d.remove_prefix(1);
        // One bad entry rejects the whole rule. Leaving out just that entry could empty the list
        // of domains, and an empty list means no restriction. Entries read before it stay in the
        // output vectors, so a caller must discard them on false.
        if (d.empty() || d.find_first_of("*/") != std::string_view::npos) return false;
        (neg ? out : in).push_back(Lower(d));
    }
    return true;
}

// Pseudo-classes that only a script in the page could act on.
constexpr std::string_view kProcedural[] = {
    ":has-text(",      ":-abp-",         ":xpath(",           ":upward(",      ":remove(",
    ":style(",         ":matches-css",   ":min-text-length(", ":watch-attr(",  ":nth-ancestor(",
    ":others(",        ":matches-path(", ":matches-attr(",    ":remove-attr(", ":remove-class(",
    ":matches-media(", ":matches-prop(", ":contains(",        ":if(",          ":if-not(",
    ":properties(",
};

// Declared ahead for Network; the body stands further down in the same unnamed namespace.
std::vector<std::string> RegexRuns(std::string_view re, bool match_case);

enum class Cosmetic { None, Hide, Unhide, Other };

// Finds an element rule's separator: its kind, where it starts and its length.
Cosmetic FindCosmetic(std::string_view line, size_t* at, size_t* len) {
    // At a given "#" at most one of these marks can fit, so their order in the table has no
    // effect.
    static constexpr struct {
        std::string_view mark;
        Cosmetic kind;
    } kMarks[] = {
        {"##", Cosmetic::Hide},    {"#@#", Cosmetic::Unhide}, {"#?#", Cosmetic::Other},
        {"#@?#", Cosmetic::Other}, {"#$#", Cosmetic::Other},  {"#@$#", Cosmetic::Other},
        {"#%#", Cosmetic::Other},  {"#@%#", Cosmetic::Other},
    };
    // The first "#" that starts a mark decides. For "example.com##.ad" that gives at = 11 and len
    // = 2, so the domains are the first 11 bytes and the selector starts at 13. With None, at and
    // len are left as they were.
    for (size_t i = line.find('#'); i != std::string_view::npos; i = line.find('#', i + 1)) {
        std::string_view rest = line.substr(i);
        for (const auto& m : kMarks) {
            if (!StartsWith(rest, m.mark)) continue;
            // Domains go before the mark; a "/" or "|" there means a network filter.
            if (line.substr(0, i).find_first_of("/|$^") != std::string_view::npos) return Cosmetic::None;
            *at = i;
            *len = m.mark.size();
            return m.kind;
        }
    }
    return Cosmetic::None;
}

} // namespace

// Compares exactly, so the name must already be in small letters and without its "~". Several
// names share one type. 0 means the name is no request type, which Network relies on to go on to
// its other options.
uint32_t RequestTypeByName(std::string_view name) {
    static constexpr struct {
        std::string_view name;
        uint32_t type;
    } kNames[] = {
        {"script", kTypeScript},
        {"image", kTypeImage},
        {"stylesheet", kTypeStylesheet},
        {"css", kTypeStylesheet},
        {"xmlhttprequest", kTypeXhr},
        {"xhr", kTypeXhr},
        {"fetch", kTypeXhr},
        {"subdocument", kTypeSubdocument},
        {"sub_frame", kTypeSubdocument},
        {"frame", kTypeSubdocument},
        {"document", kTypeDocument},
        {"main_frame", kTypeDocument},
        {"doc", kTypeDocument},
        {"font", kTypeFont},
        {"media", kTypeMedia},
        {"object", kTypeObject},
        {"object-subrequest", kTypeObject},
        {"ping", kTypePing},
        {"beacon", kTypePing},
        {"websocket", kTypeWebsocket},
        {"other", kTypeOther},
    };
    for (const auto& n : kNames)
        if (n.name == name) return n.type;
    return 0;
}

bool IsAbpHeader(std::string_view first_line) {
    // A first byte of 0xEF is taken as the start of a UTF-8 byte order mark, which is three bytes
    // long.
    if (first_line.size() >= 3 && static_cast<uint8_t>(first_line[0]) == 0xEF) first_line.remove_prefix(3);
    return StartsWith(first_line, "[Adblock Plus");
}

AbpFilter::AbpFilter() = default;
AbpFilter::AbpFilter(AbpFilter&& o) noexcept
    : flags(o.flags), party(o.party), types(o.types), line(o.line), hits(o.hits.load()),
      text(std::move(o.text)), segments(std::move(o.segments)), sites(std::move(o.sites)),
      regex(std::move(o.regex)) {}
AbpFilter& AbpFilter::operator=(AbpFilter&& o) noexcept {
    flags = o.flags;
    party = o.party;
    types = o.types;
    line = o.line;
    hits.store(o.hits.load());
    text = std::move(o.text);
    segments = std::move(o.segments);
    sites = std::move(o.sites);
    regex = std::move(o.regex);
    return *this;
}
AbpFilter::~AbpFilter() = default;

// What has been gathered between the first Line and Finish. The vectors keep the order of the
// lines, and Finish replaces the whole object.
struct AbpBuilder::Impl {
    std::vector<AbpFilter> blocks, exceptions;
    // Both functions either add one rule, or add none and count the line as bad or skipped; a
    // badfilter line adds a text to badfilters instead.
    std::vector<AbpHideRule> hiding;
    std::unordered_set<std::string> badfilters; // the texts they cancel
    AbpCounts counts;

    void Network(std::string_view line, int number);
    void Hiding(std::string_view line, size_t at, size_t len, bool exception);
};

AbpBuilder::AbpBuilder() : impl_(std::make_unique<Impl>()) {}
AbpBuilder::~AbpBuilder() = default;

void AbpBuilder::Line(std::string_view line, int number) {
    line = Trim(line);
    if (line.empty() || line[0] == '!') return;
    if (line[0] == '[' && line.back() == ']') return; // the header
    // Tested after comments and the header, so a long comment is not counted as bad.
    if (line.size() > static_cast<size_t>(kAbpLineMax)) {
        ++impl_->counts.bad;
        return;
    }
    size_t at = 0, len = 0;
    // Element rules are looked for first, since Network would take any text as a URL pattern.
    switch (FindCosmetic(line, &at, &len)) {
    case Cosmetic::Hide:
        impl_->Hiding(line, at, len, false);
        return;
    case Cosmetic::Unhide:
        impl_->Hiding(line, at, len, true);
        return;
    case Cosmetic::Other:
        ++impl_->counts.skipped;
        return;
    case Cosmetic::None:
        impl_->Network(line, number);
        return;
    }
}

AbpLine AbpBuilder::One(std::string_view line, int number) {
    // Read into a builder state of its own, so that the lines read before stay as they are.
    std::unique_ptr<Impl> kept = std::move(impl_);
    impl_ = std::make_unique<Impl>();
    Line(line, number);
    Impl& m = *impl_;
    AbpLine out;
    if (!m.blocks.empty() || !m.exceptions.empty()) {
        out.kind = AbpLineKind::Filter;
        out.filter = std::move(m.blocks.empty() ? m.exceptions.back() : m.blocks.back());
    } else if (!m.hiding.empty()) {
        out.kind = AbpLineKind::Hiding;
        out.hide = std::move(m.hiding.back());
    } else if (!m.badfilters.empty()) {
        out.kind = AbpLineKind::Badfilter;
    } else if (m.counts.skipped) {
        out.kind = AbpLineKind::Skipped;
    } else if (m.counts.bad) {
        out.kind = AbpLineKind::Bad;
    }
    impl_ = std::move(kept);
    return out;
}

// Splits a rule such as "a.com,~b.a.com##.ad" into domains {a.com}, not_domains {b.a.com} and
// selector ".ad". Exceptions go into the same vector, marked by their flag, and count as hiding
// rules too.
void AbpBuilder::Impl::Hiding(std::string_view line, size_t at, size_t len, bool exception) {
    AbpHideRule r;
    r.exception = exception;
    std::string_view sel = Trim(line.substr(at + len));
    if (sel.empty()) {
        ++counts.bad;
        return;
    }
    bool scripted = StartsWith(sel, "+js(") || sel[0] == '^';
    for (std::string_view p : kProcedural)
        scripted = scripted || sel.find(p) != std::string_view::npos;
    // A "{" could close the style rule the selector goes into, a "<" the style element.
    if (scripted || sel.find_first_of("{}<") != std::string_view::npos ||
        !ReadDomains(line.substr(0, at), ',', r.domains, r.not_domains)) {
        ++counts.skipped;
        return;
    }
    r.selector = std::string(sel);
    hiding.push_back(std::move(r));
    ++counts.hiding;
}

void AbpBuilder::Impl::Network(std::string_view line, int number) {
    AbpFilter f;
    f.line = number;
    f.text = std::string(line);
    std::string_view s = line;
    if (StartsWith(s, "@@")) {
        f.flags |= kAbpException;
        s.remove_prefix(2);
    }
    std::string_view pattern = s, options;
    if (size_t d = s.rfind('$'); d != std::string_view::npos) {
        options = s.substr(d + 1);
        pattern = s.substr(0, d);
        // A "$" inside a regex filter, not an option list.
        if (!pattern.empty() && pattern[0] == '/' && options.find('/') != std::string_view::npos) {
            pattern = s;
            options = {};
        }
    }
    uint32_t positive = 0, negative = 0;
    bool badfilter = false;
    std::string kept_options; // the options without "badfilter", for matching what it cancels
    while (!options.empty()) {
        size_t n = options.find(',');
        std::string_view raw = Trim(options.substr(0, n));
        options = n == std::string_view::npos ? std::string_view() : options.substr(n + 1);
        if (raw.empty()) continue;
        std::string opt = Lower(raw);
        if (opt == "badfilter") {
            badfilter = true;
            continue;
        }
        if (!kept_options.empty()) kept_options += ',';
        kept_options += raw;
        bool neg = opt[0] == '~';
        std::string_view name = std::string_view(opt).substr(neg ? 1 : 0);
        if (name == "third-party" || name == "3p") {
            f.party = neg ? kPartyFirst : kPartyThird;
        } else if (name == "first-party" || name == "1p") {
            f.party = neg ? kPartyThird : kPartyFirst;
        } else if (name == "match-case" && !neg) {
            f.flags |= kAbpMatchCase;
        } else if (name == "important" && !neg) {
            f.flags |= kAbpImportant;
        } else if ((StartsWith(name, "domain=") || StartsWith(name, "from=")) && !neg) {
            std::string_view v = std::string_view(raw).substr(raw.find('=') + 1);
            if (!f.sites) f.sites = std::make_unique<AbpDomains>();
            if (!ReadDomains(v, '|', f.sites->domains, f.sites->not_domains)) {
                ++counts.skipped;
                return;
            }
        } else if (uint32_t t = RequestTypeByName(name)) {
            (neg ? negative : positive) |= t;
        } else if (name == "all" && !neg) {
            positive |= kTypeAll;
        } else { // popup, redirect=, csp=, removeparam, generichide ... : not for a proxy
            ++counts.skipped;
            return;
        }
    }
    if (f.sites && f.sites->domains.empty() && f.sites->not_domains.empty()) f.sites.reset();
    if (f.sites) {
        std::sort(f.sites->domains.begin(), f.sites->domains.end());
        std::sort(f.sites->not_domains.begin(), f.sites->not_domains.end());
    }
    f.types = positive ? positive & ~negative : kTypeAll & ~negative;
    if (!f.types) {
        ++counts.skipped;
        return;
    }
    if (badfilter) {
        std::string cancelled = std::string(line.substr(0, line.size() - s.size())) + std::string(pattern);
        if (!kept_options.empty()) cancelled += "$" + kept_options;
        badfilters.insert(std::move(cancelled));
        return;
    }

    bool case_sensitive = f.flags & kAbpMatchCase;
    if (pattern.size() >= 2 && pattern.front() == '/' && pattern.back() == '/') {
        RE2::Options o;
        o.set_case_sensitive(case_sensitive);
        o.set_max_mem(kAbpRegexMemory);
        o.set_log_errors(false);
        auto re = std::make_unique<RE2>(re2::StringPiece(pattern.data() + 1, pattern.size() - 2), o);
        if (!re->ok()) { // look-arounds, back-references: RE2 runs in linear time without them
            ++counts.skipped;
            return;
        }
        f.regex = std::move(re);
        f.flags |= kAbpRegex;
        // Kept only to index the filter by: the matching is the regex's.
        f.segments = RegexRuns(pattern.substr(1, pattern.size() - 2), case_sensitive);
    } else {
        if (StartsWith(pattern, "||")) {
            f.flags |= kAbpHostAnchor;
            pattern.remove_prefix(2);
        } else if (StartsWith(pattern, "|")) {
            f.flags |= kAbpLeftAnchor;
            pattern.remove_prefix(1);
        }
        if (!pattern.empty() && pattern.back() == '|') {
            f.flags |= kAbpRightAnchor;
            pattern.remove_suffix(1);
        }
        if (!pattern.empty() && pattern.front() == '*') f.flags &= ~(kAbpHostAnchor | kAbpLeftAnchor);
        if (!pattern.empty() && pattern.back() == '*') f.flags &= ~kAbpRightAnchor;
        std::string p = case_sensitive ? std::string(pattern) : Lower(pattern);
        for (size_t b = 0; b <= p.size();) {
            size_t e = p.find('*', b);
            if (e == std::string::npos) e = p.size();
            if (e > b) f.segments.push_back(p.substr(b, e - b));
            b = e + 1;
        }
    }
    (f.flags & kAbpException ? exceptions : blocks).push_back(std::move(f));
}

namespace {

// Literal runs that every match of a regex holds (small letters unless match-case): none when
// it has alternatives; a group, a class or an atom made optional ends a run.
std::vector<std::string> RegexRuns(std::string_view re, bool match_case) {
    // A missing run costs the index some precision, but a run that some match does not hold would
    // hide the filter from that URL. So doubtful forms end the run or give none:
    // "ads\.js[0-9]+/x?y" yields "ads.js", "/" and "y". Any "|" gives none, even an escaped one.
    std::vector<std::string> runs;
    if (re.find('|') != std::string_view::npos) return runs;
    std::string run;
    auto end_run = [&] {
        if (!run.empty()) runs.push_back(run);
        run.clear();
    };
    for (size_t i = 0; i < re.size(); ++i) {
        char c = re[i];
        char next = i + 1 < re.size() ? re[i + 1] : 0;
        // "{" counts as optional since a count may start at zero, as in "a{0,2}".
        bool optional = next == '?' || next == '*' || next == '{';
        if (c == '\\' && i + 1 < re.size()) {
            char e = re[++i];
            next = i + 1 < re.size() ? re[i + 1] : 0;
            optional = next == '?' || next == '*' || next == '{';
            bool literal = !((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z') || (e >= '0' && e <= '9'));
            if (e == 'Q') return {}; // quoted text to \E: not worth reading
            if (!literal) {
                // A class or an escaped byte: step over its operand as well ("\x41", "\p{L}").
                end_run();
                // For "\x41" i stands on the "x", and a skip of 2 puts it on the "1"; the loop
                // then steps past. Without this the digits would be read as literal text.
                size_t skip = e == 'x' ? 2 : e == 'u' ? 4 : e == 'c' ? 1 : 0;
                // The skip lands on the closing brace, so the class name does not become a run.
                if ((e == 'p' || e == 'P') && next == '{') skip = re.find('}', i) - i;
                if (e >= '0' && e <= '9')
                    while (i + 1 < re.size() && re[i + 1] >= '0' && re[i + 1] <= '9')
                        ++i;
                i = std::min(re.size() - 1, i + skip);
                continue;
            }
            if (optional) {
                end_run();
                continue;
            }
            run += e;
            // "ab+c" also matches "abbc", which holds "ab" and "c" but not "abc".
            if (next == '+') end_run();
            continue;
        }
        // The contents are left out whole, as a quantifier after the closing bracket may make them
        // optional. An escaped bracket inside does not change the depth, and i ends on the closing
        // one.
        if (c == '(' || c == '[') { // skip the group or class
            end_run();
            int depth = 0;
            char open = c, close = c == '(' ? ')' : ']';
            for (; i < re.size(); ++i) {
                if (re[i] == '\\') {
                    ++i;
                    continue;
                }
                if (re[i] == open) ++depth;
                if (re[i] == close && --depth == 0) break;
            }
            continue;
        }
        if (std::string_view(".^$*+?{}])").find(c) != std::string_view::npos || optional) {
            end_run();
            continue;
        }
        run += match_case ? c : static_cast<char>(FoldByte(static_cast<uint8_t>(c)));
        if (next == '+') end_run(); // "a+": the run may go on with more of the same
    }
    end_run();
    return runs;
}

// The tokens and pieces of a filter's pattern that every URL it matches holds.
void FilterKeys(const AbpFilter& f, std::vector<uint32_t>& tokens, std::vector<uint32_t>& grams,
                bool want_grams) {
    // The caller reuses both vectors from filter to filter.
    tokens.clear();
    grams.clear();
    const std::vector<std::string>& pieces = f.segments;
    size_t n = pieces.size();
    for (size_t k = 0; k < n; ++k) {
        const std::string& seg = pieces[k];
        // The first segment follows "|" or "||" (a URL start, a "." or a "/") when anchored;
        // the last one ends the URL with "|". A regex's runs are bounded by nothing.
        bool left = !f.regex && k == 0 && (f.flags & (kAbpLeftAnchor | kAbpHostAnchor));
        bool right = !f.regex && k + 1 == n && (f.flags & kAbpRightAnchor);
        const char* b = seg.data();
        const char* e = b + seg.size();
        for (const char* p = b; p < e;) {
            while (p < e && !IsTokenByte(static_cast<uint8_t>(*p)))
                ++p;
            const char* s = p;
            while (p < e && IsTokenByte(static_cast<uint8_t>(*p)))
                ++p;
            // A token counts only when its two ends are fixed, by a neighbouring byte in the
            // segment or by an anchor. An "ad" at the open end of a segment could be the start of
            // "ads" in the URL, whose token has another key, and the lookup would miss the filter.
            if (p > s && (s > b || left) && (p < e || right)) tokens.push_back(TokenKey(s, p - s));
        }
        // Pieces need no fixed ends, as they are taken at every offset. Those with a "^" are left
        // out, since it stands for many bytes and not for itself.
        for (const char* p = b; want_grams && p + kGramLength <= e; ++p)
            if (std::find(p, p + kGramLength, '^') == p + kGramLength) grams.push_back(GramKey(p));
    }
}

BlockTokenIndex IndexFilters(const std::vector<AbpFilter>& filters) {
    // Every filter's keys in two flat arrays, filter i's from at[i] to at[i + 1]: a list of a
    // million lines would spend more on a vector per filter than on the filters.
    std::vector<uint32_t> tokens, grams, token_at{0}, gram_at{0};
    std::vector<uint32_t> t, g;
    TokenCounter tc, gc;
    for (const AbpFilter& f : filters) {
        FilterKeys(f, t, g, false);
        for (uint32_t k : t)
            tc.Add(k);
        tokens.insert(tokens.end(), t.begin(), t.end());
        token_at.push_back(static_cast<uint32_t>(tokens.size()));
    }
    // Pieces only for the filters without a token rare enough: they cost the most to count.
    for (size_t i = 0; i < filters.size(); ++i) {
        uint32_t best = UINT32_MAX;
        for (uint32_t k = token_at[i]; k < token_at[i + 1]; ++k)
            best = std::min(best, KeyWeight(tokens[k], tc, false));
        if (best > kTokenGoodEnough) {
            FilterKeys(filters[i], t, g, true);
            for (uint32_t k : g)
                gc.Add(k);
            grams.insert(grams.end(), g.begin(), g.end());
        }
        gram_at.push_back(static_cast<uint32_t>(grams.size()));
    }
    TokenIndexBuilder b;
    b.entries = static_cast<uint32_t>(filters.size());
    for (size_t i = 0; i < filters.size(); ++i) {
        uint32_t id = static_cast<uint32_t>(i);
        std::span<const uint32_t> ft(tokens.data() + token_at[i], token_at[i + 1] - token_at[i]);
        std::span<const uint32_t> fg(grams.data() + gram_at[i], gram_at[i + 1] - gram_at[i]);
        if (ft.empty() && fg.empty() && filters[i].sites && !filters[i].sites->domains.empty()) {
            for (const std::string& d : filters[i].sites->domains)
                b.sources.push_back({SiteKey(d.data(), d.size()), id});
            continue;
        }
        FileUnderRarest(b, id, ft, tc, fg, gc);
    }
    // A few filters under pieces cost less tried on every lookup than a probe at every
    // position of every URL (the exceptions of the big lists have a handful).
    constexpr size_t kFewPieces = 8;
    if (b.grams.size() <= kFewPieces) {
        for (const TokenIndexBuilder::Filed& g : b.grams)
            b.always.push_back(g.id);
        b.grams.clear();
    }
    return BuildTokenIndex(b);
}

// The important filters moved to the front, both parts in file order: stable_partition would
// take a buffer as big as the list (a hundred megabytes for a million lines).
void ImportantFirst(std::vector<AbpFilter>& v) {
    std::vector<AbpFilter> important;
    size_t kept = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i].flags & kAbpImportant)
            important.push_back(std::move(v[i]));
        else if (kept++ != i)
            v[kept - 1] = std::move(v[i]);
    }
    if (important.empty()) return;
    v.resize(kept);
    v.insert(v.begin(), std::make_move_iterator(important.begin()), std::make_move_iterator(important.end()));
}

// Removes each filter whose text was cancelled, duplicates included, and keeps the order of the
// rest. The count is of filters removed, not of badfilter lines.
void DropCancelled(std::vector<AbpFilter>& v, const std::unordered_set<std::string>& bad, int& counted) {
    if (bad.empty()) return;
    size_t before = v.size();
    v.erase(std::remove_if(v.begin(), v.end(), [&](const AbpFilter& f) { return bad.count(f.text) != 0; }),
            v.end());
    counted += static_cast<int>(before - v.size());
}

} // namespace

std::unique_ptr<AbpList> AbpBuilder::Finish() {
    auto list = std::make_unique<AbpList>();
    Impl& m = *impl_;
    DropCancelled(m.blocks, m.badfilters, m.counts.badfilter);
    DropCancelled(m.exceptions, m.badfilters, m.counts.badfilter);
    ImportantFirst(m.blocks);
    m.counts.network = static_cast<int>(m.blocks.size());
    m.counts.exceptions = static_cast<int>(m.exceptions.size());
    list->block_index = IndexFilters(m.blocks);
    list->exception_index = IndexFilters(m.exceptions);
    for (const AbpFilter& f : m.blocks)
        list->block_gates.push_back({AbpKind(f.types, f.party), FilterPairs(f)});
    for (const AbpFilter& f : m.exceptions)
        list->exception_gates.push_back({AbpKind(f.types, f.party), FilterPairs(f)});
    list->blocks = std::move(m.blocks);
    list->exceptions = std::move(m.exceptions);
    list->hiding = std::move(m.hiding);
    for (uint32_t i = 0; i < list->hiding.size(); ++i) {
        const AbpHideRule& r = list->hiding[i];
        if (r.exception && r.domains.empty()) list->unhide_everywhere.push_back(i);
        for (const std::string& d : r.domains)
            list->hiding_by_domain[d].push_back(i);
    }
    list->counts = m.counts;
    impl_ = std::make_unique<Impl>();
    return list;
}

} // namespace sievo
