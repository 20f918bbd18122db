// Throughput of the matcher under a realistic set of 20 web page filters, walked over a 1 MB
// page as the web page filtering engine walks it: at each position the two-byte mask test,
// then MatchRun for the filters that may start there, moving past every match. The page
// streams in through a connection's stage chain.

#include "core/conn.h"
#include "match/list_hooks.h"
#include "match/match_expr.h"
#include "match/match_state.h"
#include "match/matcher.h"
#include "page_conn.h"
#include "transport/base_stage.h"
#include "transport/stage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace sievo;

constexpr size_t kPageSize = 1 << 20;

// A deterministic page of everyday markup: navigation, articles, tables, forms, scripts,
// inline styles, comments, ad slots and tracking images.
std::string MakePage() {
    uint32_t seed = 12345;
    auto rnd = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    static const char* words[] = {"the",     "proxy",   "filters", "pages",       "while", "they",
                                  "stream",  "through", "a",       "window",      "of",    "text",
                                  "and",     "writes",  "each",    "replacement", "in",    "place",
                                  "matched", "quickly", "browser", "never",       "waits", "for"};
    static const char* hosts[] = {"www.example.com",    "ads.example.net",        "cdn.example.org",
                                  "news.example.com",   "ad.doubleclick.example", "static.example.com",
                                  "banners.example.org"};
    auto sentence = [&](std::string& out) {
        int n = 6 + static_cast<int>(rnd(14));
        for (int i = 0; i < n; ++i) {
            if (i) out += ' ';
            out += words[rnd(std::size(words))];
        }
        out += ". ";
    };
    std::string p;
    p.reserve(kPageSize + 8192);
    p += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n"
         "  <meta http-equiv=\"refresh\" content=\"600\">\n  <title>Example news</title>\n"
         "  <link rel=\"stylesheet\" href=\"/css/site.css\">\n"
         "  <style>\n    body { margin: 0; font-family: sans-serif; }\n    .ad { display: block; }\n  "
         "</style>\n"
         "  <script type=\"text/javascript\">\n    var t = new Date(); function pop() { "
         "window.open('/pop.html'); }\n"
         "  </script>\n</head>\n<body onload=\"pop()\" bgcolor=\"#ffffff\">\n";
    int item = 0;
    while (p.size() < kPageSize) {
        ++item;
        const char* host = hosts[rnd(std::size(hosts))];
        switch (rnd(10)) {
        case 0:
            p += "<div class=\"ad\" id=\"slot" + std::to_string(item) + "\">\n  <a href=\"http://" + host +
                 "/click?id=" + std::to_string(item) + "\" target=\"_blank\"><img src=\"http://" + host +
                 "/b/" + std::to_string(item % 13) +
                 ".gif\" width=\"468\" height=\"60\" border=\"0\"></a>\n</div>\n";
            break;
        case 1:
            p += "<table width=\"100%\" cellpadding=\"2\">\n  <tr><td class=\"cell\">";
            sentence(p);
            p += "</td><td><table><tr><td>sponsored</td></tr></table></td></tr>\n</table>\n";
            break;
        case 2:
            p += "<script type=\"text/javascript\" src=\"http://" + std::string(host) + "/track.js?" +
                 std::to_string(item) + "\"></script>\n";
            break;
        case 3:
            p += "<!-- item " + std::to_string(item) + " -->\n";
            break;
        case 4:
            p += "<form action=\"/login\" method=\"post\"><input type=\"text\" name=\"u\">"
                 "<input type=\"password\" name=\"p\"><input type=\"submit\" value=\"Go\"></form>\n";
            break;
        case 5:
            p += "<iframe src=\"http://" + std::string(host) + "/frame?" + std::to_string(item) +
                 "\" width=\"300\" height=\"250\" frameborder=\"0\"></iframe>\n";
            break;
        default:
            p += "<div class=\"story\">\n    <h2><a href=\"/news/" + std::to_string(item) +
                 ".html\" onmouseover=\"status='read';return true\">";
            sentence(p);
            p += "</a></h2>\n    <p><font size=\"2\" face=\"Arial\">";
            for (int s = 0; s < 3; ++s)
                sentence(p);
            p += "</font> <span class=\"more\"><a href=\"http://" + std::string(host) + "/more/" +
                 std::to_string(item) + "\">more</a></span></p>\n    <blink>new</blink>\n</div>\n";
            break;
        }
    }
    p += "</body>\n</html>\n";
    return p;
}

struct Filter {
    const char* match;
    int limit;
};

// Tag rewrites, attribute tests with $AV, a $NEST, alternations, wildcards and a $LST.
const Filter kFilters[] = {
    {"<blink>", 16},
    {"</blink>", 16},
    {"<marquee*>", 256},
    {"<font* size=\"[#1:2]\"*>", 256},
    {"<img* width=\"[#468]\" height=\"[#60]\"*>", 512},
    {"<a href=$AV(*/click?*)*</a>", 1024},
    {"<iframe* src=$AV(http://(ads|banners|ad).*)*</iframe>", 2048},
    {"<div class=$AV(ad|banner|sponsor)*>", 256},
    {"$NEST(<table,*sponsored*,</table>)", 8192},
    {"<!--*-->", 4096},
    {" (onmouseover|onmouseout|onunload)=\"*'", 512},
    {"<meta http-equiv=\"refresh\"*>", 256},
    {"<body*>", 512},
    {"window.open\\(", 32},
    {"<script* src=\"http://$LST(adhosts)*</script>", 2048},
    {"<input* type=\"password\"*>", 256},
    {"<(embed|object)*>", 512},
    {"<link rel=\"stylesheet\"*>", 256},
    {"target=\"_blank\"", 32},
    {"<span class=\"(more|ad)\"*>", 256},
};

// A small blocklist for $LST: hosts of advertisers, one expression each.
struct SmallList {
    std::vector<ExprPtr> entries;
} gAdHosts;

int FindList(const char* name, int) {
    std::string n(name);
    n.erase(0, n.find_first_not_of(' '));
    n.erase(n.find_last_not_of(' ') + 1);
    return n == "adhosts" ? 0 : -1;
}

const char* MatchList(int index, MatchState& st) {
    if (index != 0) return nullptr;
    for (const ExprPtr& e : gAdHosts.entries)
        if (const char* r = MatchRun(st, e.get())) return r;
    return nullptr;
}

struct Compiled {
    ExprPtr expr;
    int limit;
};

std::vector<Compiled> CompileFilters(size_t count) {
    gBlockListHooks.find = FindList;
    gBlockListHooks.match = MatchList;
    if (gAdHosts.entries.empty())
        for (const char* h : {"ads.", "ad.doubleclick.", "banners.", "tracker.", "pixel."})
            gAdHosts.entries.emplace_back(CompileExpr(h));
    std::vector<Compiled> out;
    for (size_t i = 0; i < count && i < std::size(kFilters); ++i) {
        ExprPtr e(CompileExpr(kFilters[i].match));
        if (!e) {
            std::fprintf(stderr, "filter does not compile: %s\n", kFilters[i].match);
            std::abort();
        }
        out.push_back({std::move(e), kFilters[i].limit});
    }
    return out;
}

// For each value of a byte mod 32, the filters (in list order) whose first mask allows it.
struct Candidates {
    std::vector<const Compiled*> by_first[32];
    uint32_t any = 0; // first bytes at which some filter may start

    explicit Candidates(const std::vector<Compiled>& filters) {
        for (int b = 0; b < 32; ++b)
            for (const Compiled& f : filters)
                if (f.expr->first_mask & (1u << b)) by_first[b].push_back(&f);
        for (const Compiled& f : filters)
            any |= f.expr->first_mask;
    }
};

// The engine's walk over the page without its output side: the first-byte mask picks the
// candidates, the second-byte mask and MatchRun decide. Returns the matches.
long Walk(const std::string& page, const Candidates& cand, std::vector<char>& buf) {
    PageConn in(2048), out(2048);
    in.text = &page;
    BufferDesc desc{buf.data(), static_cast<int>(buf.size())};
    MatchState st{};
    st.tag = kTagWeb;
    st.input = &in;
    st.output = &out;
    st.buffer = &desc;
    st.read_pos = buf.data();
    st.available = buf.data();
    st.flags = kMatchCaptured;
    char* const stop = buf.data() + buf.size() - 2;
    long matches = 0;
    char* q = buf.data();
    for (;;) {
        if (q + 1 >= st.read_pos) {
            st.available = st.read_pos;
            st.end = std::min(st.read_pos + 80, stop);
            (void)MatchFetch(st); // timed
            if (q >= st.read_pos) break;
        }
        if (!(cand.any & MaskBit(static_cast<uint8_t>(q[0])))) {
            ++q;
            continue;
        }
        const char* next = q + 1;
        const uint32_t b1 = MaskBit(static_cast<uint8_t>(q[1]));
        for (const Compiled* f : cand.by_first[static_cast<uint8_t>(q[0]) & 31]) {
            const MatchExpr* e = f->expr.get();
            if (!(e->second_mask & b1)) continue;
            if (st.flags & (kMatchCaptured | kMatchStop)) MatchReset(st);
            st.position = q;
            st.end = std::min(q + f->limit, stop);
            if (const char* r = MatchRun(st, e)) {
                ++matches;
                if (r > q) next = r;
                break;
            }
        }
        q = const_cast<char*>(next);
    }
    MatchRelease(st);
    return matches;
}

// The timed walk over the page with these filters; bytes/s and the matches of one walk.
void TimeWalk(benchmark::State& state, const std::vector<Compiled>& filters) {
    static const std::string page = MakePage();
    Candidates cand(filters);
    std::vector<char> buf(page.size() + 16384);
    long matches = 0;
    for (auto _ : state) {
        matches = Walk(page, cand, buf);
        benchmark::DoNotOptimize(matches);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["matches"] = static_cast<double>(matches);
}

void RunWalk(benchmark::State& state, size_t filters_used) {
    std::vector<Compiled> filters = CompileFilters(filters_used);
    TimeWalk(state, filters);
    state.counters["filters"] = static_cast<double>(filters.size());
}

void BM_TwentyWebFilters(benchmark::State& state) {
    RunWalk(state, std::size(kFilters));
}
// A filter whose first node is white space is tried at every space of the page (its mask
// cannot tell more): written so, the event-handler filter alone costs this much.
void BM_SpaceFirstFilter(benchmark::State& state) {
    std::vector<Compiled> filters;
    filters.push_back({ExprPtr(CompileExpr(" (onmouseover|onmouseout|onunload)=\"*'")), 512});
    TimeWalk(state, filters);
}
// One filter that can start at few positions: what the masks leave of its cost.
void BM_OneTagFilter(benchmark::State& state) {
    RunWalk(state, 1);
}

// Each filter of the set alone over the same page: where the time of the whole set goes.
void BM_EachFilterAlone(benchmark::State& state) {
    std::vector<Compiled> all = CompileFilters(std::size(kFilters));
    std::vector<Compiled> filters;
    filters.push_back(std::move(all[static_cast<size_t>(state.range(0))]));
    TimeWalk(state, filters);
}

// One attempt of a wildcard filter at positions of the page, each with a Limit of 256: stars
// between space runs against stars between literals. Both are tried position after position
// by the scan, so an attempt's cost is paid for every byte of the page.
void BM_WildcardAttempt(benchmark::State& state, const char* match) {
    static const std::string page = MakePage();
    ExprPtr e(CompileExpr(match));
    if (!e) std::abort();
    constexpr int kLimit = 256;
    constexpr size_t kPositions = 16;
    long matches = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kPositions; ++i) {
            const char* q = page.data() + i * 997;
            MatchState st{};
            st.tag = kTagWeb;
            st.position = q;
            st.end = q + kLimit;
            st.available = st.end + 1;
            st.read_pos = const_cast<char*>(st.end) + 1;
            MatchReset(st);
            matches += MatchRun(st, e.get()) != nullptr;
            MatchRelease(st);
        }
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPositions));
}
BENCHMARK_CAPTURE(BM_WildcardAttempt, StarsBetweenSpaces, "(^* * *<start)")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WildcardAttempt, StarsBetweenLiterals, "(^*x*x*<start)")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WildcardAttempt, SimpleStarsBetweenSpaces, "* * *<start")->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_TwentyWebFilters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneTagFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpaceFirstFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EachFilterAlone)->DenseRange(0, std::size(kFilters) - 1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
