// Matching requests against a list in the browser blockers' syntax: the pattern of one
// filter ("*" gaps matched leftmost, so no back-tracking beyond one scan per piece), its
// options, and the lookup through the token indexes.

#include "filters/blocklist_abp.h"
#include "filters/public_suffix.h"

#include <re2/re2.h>

#include <algorithm>

namespace sievo {

namespace {

// "^": anything but a letter, a digit or one of "_-.%". A raw byte from 0x80 up (a URL's
// letters are normally escaped) counts as a letter, as the token index reads it.
bool IsSeparator(uint8_t c) {
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
             c == '-' || c == '.' || c == '%' || c >= 0x80);
}

// Does seg match url at i? A "^" that ends the last segment also matches the URL's end.
bool SegmentAt(std::string_view url, size_t i, const std::string& seg, bool last) {
    size_t n = seg.size();
    for (size_t t = 0; t < n; ++t) {
        char c = seg[t];
        if (i + t >= url.size()) return last && t + 1 == n && c == '^';
        uint8_t u = static_cast<uint8_t>(url[i + t]);
        if (c == '^') {
            if (!IsSeparator(u)) return false;
        } else if (static_cast<uint8_t>(c) != u) {
            return false;
        }
    }
    return true;
}

// The end of the first match of seg at or after from, or npos.
size_t FindSegment(std::string_view url, size_t from, const std::string& seg, bool last) {
    for (size_t i = from; i <= url.size(); ++i) {
        if (SegmentAt(url, i, seg, last)) return std::min(url.size(), i + seg.size());
        if (!last && i + seg.size() > url.size()) break;
    }
    return std::string_view::npos;
}

// The segments from k on: the first of them exactly at from when anchored, else at or after
// it; each later one after the one before.
bool MatchFrom(const AbpFilter& f, std::string_view url, size_t k, size_t from, bool anchored) {
    size_t n = f.segments.size();
    for (; k < n; ++k, anchored = false) {
        bool last = k + 1 == n;
        const std::string& seg = f.segments[k];
        if (last && (f.flags & kAbpRightAnchor)) {
            // The segment ends the URL; a closing "^" may stand for the end itself.
            for (size_t extra : {size_t{0}, size_t{1}}) {
                if (extra && seg.back() != '^') break;
                if (url.size() + extra < seg.size()) continue;
                size_t start = url.size() + extra - seg.size();
                if (start < from || (anchored && start != from)) continue;
                if (SegmentAt(url, start, seg, true)) return true;
            }
            return false;
        }
        if (anchored) {
            if (from > url.size() || !SegmentAt(url, from, seg, last)) return false;
            from = std::min(url.size(), from + seg.size());
            continue;
        }
        size_t e = FindSegment(url, from, seg, last);
        if (e == std::string_view::npos) return false;
        from = e;
    }
    return true;
}

bool PatternMatches(const AbpFilter& f, std::string_view url, size_t host_begin, size_t host_end) {
    if (f.segments.empty()) return true;
    if (f.flags & kAbpLeftAnchor) return MatchFrom(f, url, 0, 0, true);
    if (f.flags & kAbpHostAnchor) {
        // At the host's start or after one of its dots.
        for (size_t h = host_begin; h < host_end; ++h)
            if ((h == host_begin || url[h - 1] == '.') && MatchFrom(f, url, 0, h, true)) return true;
        return false;
    }
    return MatchFrom(f, url, 0, 0, false);
}

// Is one of the host's own suffixes (itself, then from each dot on) in the sorted list?
bool AnySuffixIn(std::string_view host, const std::vector<std::string>& sorted) {
    for (size_t i = 0;;) {
        std::string_view s = host.substr(i);
        if (std::binary_search(sorted.begin(), sorted.end(), s,
                               [](std::string_view a, std::string_view b) { return a < b; }))
            return true;
        size_t dot = host.find('.', i);
        if (dot == std::string_view::npos) return false;
        i = dot + 1;
    }
}

bool PatternOrRegex(const AbpFilter& f, const AbpRequest& rq, std::string_view lower) {
    std::string_view url = (f.flags & kAbpMatchCase) ? rq.url : lower;
    if (f.regex) return RE2::PartialMatch(re2::StringPiece(url.data(), url.size()), *f.regex);
    return PatternMatches(f, url, rq.host_begin, rq.host_end);
}

bool DomainsAllow(const AbpFilter& f, std::string_view source) {
    if (!f.sites) return true;
    const AbpDomains& d = *f.sites;
    if (!d.not_domains.empty() && !source.empty() && AnySuffixIn(source, d.not_domains)) return false;
    if (d.domains.empty()) return true;
    return !source.empty() && AnySuffixIn(source, d.domains);
}

std::string_view NoTrailingDots(std::string_view s) {
    while (!s.empty() && s.back() == '.')
        s.remove_suffix(1);
    return s;
}

// Is a host (in small letters) on the same site as the source? A registrable domain holds two
// labels unless it is the whole name, so names that share no more than their last label are
// on different sites without asking the suffix list.
bool SameSite(std::string_view host, std::string_view source) {
    host = NoTrailingDots(host);
    source = NoTrailingDots(source);
    size_t n = 0;
    while (n < host.size() && n < source.size() &&
           host[host.size() - 1 - n] == FoldByte(static_cast<uint8_t>(source[source.size() - 1 - n])))
        ++n;
    if (n == host.size() && n == source.size()) return true;
    // Back to a label start in both names.
    auto starts_label = [&n](std::string_view s) { return n == s.size() || s[s.size() - 1 - n] == '.'; };
    while (n > 0 && !(starts_label(host) && starts_label(source)))
        --n;
    if (host.substr(host.size() - n).find('.') == std::string_view::npos) return false;
    return RegistrableDomain(host) == RegistrableDomain(source);
}

// The request's party, found on the first filter that asks.
struct PartyOf {
    const AbpRequest& rq;
    std::string_view lower; // rq.url in small letters
    uint8_t party = 0;

    uint8_t Get() {
        if (party) return party;
        party = kPartyThird;
        if (rq.type == kTypeDocument) {
            party = kPartyFirst; // a page is its own source
        } else if (!rq.source.empty() &&
                   SameSite(lower.substr(rq.host_begin, rq.host_end - rq.host_begin), rq.source)) {
            party = kPartyFirst;
        }
        return party;
    }
};

// A request's text as a lookup reads it: its URL in small letters, its tokens and pieces, and
// the byte pairs it holds.
struct LookupText {
    std::string lower;
    TextKeys keys;
};

const AbpFilter* FirstMatch(const std::vector<AbpFilter>& filters, const std::vector<AbpGate>& gates,
                            const BlockTokenIndex& index, LookupText& text, const AbpRequest& rq,
                            PartyOf& party) {
    Candidates c;
    LookupTextKeys(index, text.keys, c, rq.source);
    const uint32_t* ids = c.data();
    for (int i = 0; i < c.count; ++i)
        __builtin_prefetch(&gates[ids[i]]); // all at once rather than one miss after the other
    constexpr uint32_t kAnyParty = AbpKind(0, kPartyFirst | kPartyThird);
    for (int i = 0; i < c.count; ++i) {
        const AbpGate& g = gates[ids[i]];
        if (!(g.kind & rq.type) || (g.pairs & ~text.keys.pairs)) continue;
        if ((g.kind & kAnyParty) != kAnyParty && !(g.kind & AbpKind(0, party.Get()))) continue;
        const AbpFilter& f = filters[ids[i]];
        if (DomainsAllow(f, rq.source) && PatternOrRegex(f, rq, text.lower)) return &f;
    }
    return nullptr;
}

// The first appended filter whose flags, of those in mask, are want, and that matches.
const AbpFilter* FirstAppended(const AbpAppended* a, uint16_t mask, uint16_t want, const AbpRequest& rq,
                               std::string_view lower);

} // namespace

bool HostInDomain(std::string_view host, std::string_view domain) {
    if (host.size() < domain.size()) return false;
    if (host.size() == domain.size()) return host == domain;
    return host.substr(host.size() - domain.size()) == domain && host[host.size() - domain.size() - 1] == '.';
}

uint64_t FilterPairs(const AbpFilter& f) {
    if (f.regex) return 0;
    uint64_t m = 0;
    for (const std::string& seg : f.segments)
        for (size_t i = 0; i + 1 < seg.size(); ++i)
            if (seg[i] != '^' && seg[i + 1] != '^')
                m |= PairBit(FoldByte(static_cast<uint8_t>(seg[i])),
                             FoldByte(static_cast<uint8_t>(seg[i + 1])));
    return m;
}

bool AbpFilterMatches(const AbpFilter& f, const AbpRequest& rq, std::string_view lower) {
    if (!(f.types & rq.type) || !(f.party & PartyOf{rq, lower}.Get())) return false;
    return DomainsAllow(f, rq.source) && PatternOrRegex(f, rq, lower);
}

namespace {

const AbpFilter* FirstAppended(const AbpAppended* a, uint16_t mask, uint16_t want, const AbpRequest& rq,
                               std::string_view lower) {
    for (; a; a = a->next.load(std::memory_order_acquire))
        if ((a->filter.flags & mask) == want && AbpFilterMatches(a->filter, rq, lower)) return &a->filter;
    return nullptr;
}

} // namespace

void PrepareAbpRequest(AbpRequest& rq) {
    std::string_view u = rq.url;
    size_t b = u.find("://");
    b = b == std::string_view::npos ? 0 : b + 3;
    // One pass to the end of the host: past user information, and before the port.
    size_t e = b, at = std::string_view::npos, colon = std::string_view::npos;
    for (; e < u.size(); ++e) {
        char c = u[e];
        if (c == '/' || c == '?' || c == '#') break;
        if (c == '@') at = e;
        if (c == ':') colon = e;
    }
    if (at != std::string_view::npos) {
        b = at + 1;
        if (colon < at) colon = std::string_view::npos;
    }
    if (colon != std::string_view::npos && u[b] != '[') e = colon;
    rq.host_begin = b;
    rq.host_end = e;
}

AbpVerdict MatchAbp(const AbpList& list, const AbpRequest& rq) {
    AbpVerdict v;
    // Lists are looked up from client threads, one lookup at a time on each.
    thread_local LookupText text;
    text.lower.resize(rq.url.size());
    FindTextKeys(rq.url.data(), rq.url.data() + rq.url.size(), text.lower.data(), text.keys);
    PartyOf party{rq, text.lower};
    v.block = FirstMatch(list.blocks, list.block_gates, list.block_index, text, rq, party);
    const AbpAppended* added = list.appended.first.load(std::memory_order_acquire);
    if (added && !(v.block && (v.block->flags & kAbpImportant))) {
        // An important one appended wins over the indexed ones that are not.
        const AbpFilter* f =
            FirstAppended(added, kAbpException | kAbpImportant, kAbpImportant, rq, text.lower);
        if (!f && !v.block) f = FirstAppended(added, kAbpException, 0, rq, text.lower);
        if (f) v.block = f;
    }
    if (!v.block) return v;
    const_cast<AbpFilter*>(v.block)->hits.fetch_add(1, std::memory_order_relaxed);
    if (v.block->flags & kAbpImportant) return v;
    v.exception = FirstMatch(list.exceptions, list.exception_gates, list.exception_index, text, rq, party);
    if (!v.exception && added)
        v.exception = FirstAppended(added, kAbpException, kAbpException, rq, text.lower);
    if (v.exception) const_cast<AbpFilter*>(v.exception)->hits.fetch_add(1, std::memory_order_relaxed);
    return v;
}

std::vector<std::string> AbpHidingRules(const AbpList& list, std::string_view host) {
    // Page-specific rules only: the generic ones of a big list would add a quarter of a
    // megabyte of style to every page. The rules come from the host and its parent domains.
    std::vector<uint32_t> ids;
    for (size_t i = 0;;) {
        auto it = list.hiding_by_domain.find(std::string(host.substr(i)));
        if (it != list.hiding_by_domain.end()) ids.insert(ids.end(), it->second.begin(), it->second.end());
        size_t dot = host.find('.', i);
        if (dot == std::string_view::npos) break;
        i = dot + 1;
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<const AbpHideRule*> rules; // file order, then the appended ones
    for (uint32_t id : ids)
        rules.push_back(&list.hiding[id]);
    std::vector<const std::string*> unhidden;
    for (uint32_t id : list.unhide_everywhere)
        unhidden.push_back(&list.hiding[id].selector);
    for (const AbpAppended* a = list.appended_hiding.first.load(std::memory_order_acquire); a;
         a = a->next.load(std::memory_order_acquire)) {
        const AbpHideRule& r = a->hide;
        bool named = std::any_of(r.domains.begin(), r.domains.end(),
                                 [host](const std::string& d) { return HostInDomain(host, d); });
        if (named)
            rules.push_back(&r);
        else if (r.exception && r.domains.empty())
            unhidden.push_back(&r.selector);
    }
    for (const AbpHideRule* r : rules)
        if (r->exception) unhidden.push_back(&r->selector);
    std::vector<std::string> out;
    for (const AbpHideRule* r : rules) {
        if (r->exception) continue;
        bool applies = true;
        for (const std::string& d : r->not_domains)
            applies = applies && !HostInDomain(host, d);
        for (const std::string* u : unhidden)
            applies = applies && *u != r->selector;
        if (applies) out.push_back(r->selector);
    }
    return out;
}

std::string AbpHidingSelectors(const AbpList& list, std::string_view host) {
    std::string out;
    for (const std::string& s : AbpHidingRules(list, host)) {
        if (!out.empty()) out += ", ";
        out += s;
    }
    return out;
}

} // namespace sievo
