// Throughput of FilterPage: the ten substitutions of bench/webfilter_sievomat.cfg over a
// realistic 1 MB page that streams in through the reply connection's stage chain and out
// through the browser's, as in the proxy. Also with no filter that applies (the plain relay)
// and with one filter of a large Limit that never matches.

#include "core/conn.h"
#include "filters/filter_page.h"
#include "filters/web_filters.h"
#include "page_conn.h"
#include "transport/base_stage.h"
#include "transport/stage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace sievo;

// The page of bench/webfilter_page.awk in spirit: navigation with hover handlers, articles,
// pictures, inline and external scripts, frames, tables, comments.
std::string MakePage(size_t size) {
    uint32_t seed = 7;
    auto rnd = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    static const char* words[] = {"proxy",  "filter", "page",   "stream",  "header", "browser",
                                  "server", "the",    "of",     "and",     "a",      "to",
                                  "in",     "is",     "script", "content", "quick",  "brown",
                                  "fox",    "jumps",  "over",   "lazy",    "dog",    "network"};
    auto text = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += std::string(i ? " " : "") + words[rnd(sizeof words / sizeof *words)];
        return s;
    };
    std::string p =
        "<!DOCTYPE html>\n<html><head><title>page</title>\n<script src=\"/app.js\"></script>\n"
        "<script async src=\"https://www.google-analytics.com/analytics.js\"></script>\n</head><body>\n";
    for (int n = 0; p.size() < size - 200; ++n) {
        p += "<div class=\"nav\"><ul>";
        for (int i = 0; i < 6; ++i)
            p += "<li><a href=\"/s/" + std::to_string(rnd(1000)) + ".html\" onmouseover=\"hi(this)\">" +
                 text(2) + "</a></li>";
        p += "</ul></div>\n<article>\n<h2>" + text(5) + "</h2>\n";
        for (int i = 0; i < 3; ++i)
            p += "<p>" + text(40 + int(rnd(40))) + "</p>\n";
        p += "<img src=\"/img/" + std::to_string(rnd(500)) + ".png\" alt=\"" + text(3) + "\">\n";
        p += "<script type=\"text/javascript\">var t = \"" + text(4) + "\"; document.write(t);</script>\n";
        if (n % 4 == 0)
            p += "<!-- " + text(6) + " -->\n<SCRIPT async src=\"/ads/" + std::to_string(n) +
                 ".js\"></SCRIPT>\n";
        if (n % 5 == 0) p += "<iframe src=\"/ad/" + std::to_string(n) + ".html\"></iframe>\n";
        if (n % 7 == 0) p += "<blink>" + text(3) + "</blink> <marquee>" + text(4) + "</marquee>\n";
        p += "</article>\n";
    }
    return p + "</body></html>\n";
}

const char* const kTenFilters[][2] = {
    {"<script", "<script type=\"text/x-blocked\""},
    {"<iframe", "<div data-was=\"iframe\""},
    {"</iframe>", "</div>"},
    {"<blink>", "<b>"},
    {"</blink>", "</b>"},
    {"<marquee", "<span"},
    {"</marquee>", "</span>"},
    {"document.write", "console.log"},
    {"google-analytics.com", "analytics.invalid"},
    {"onmouseover", "data-onmouseover"},
};

struct FilterList {
    Pattern* list = nullptr;
    ~FilterList() { FreeWebFilters(list); }
    void Add(const char* match, const char* replace, int limit = kWebDefaultLimit) {
        auto p = std::make_unique<Pattern>();
        (void)BuildWebFilter(*p, kPatActive, match, "", match, "", limit, replace); // setup
        AppendWebFilter(std::move(p), list);
    }
};

void Run(benchmark::State& state, FilterList& filters) {
    static const std::string page = MakePage(1 << 20);
    size_t out = 0;
    for (auto _ : state) {
        PageConn remote(16384, 2), browser(16384, 2);
        remote.text = &page;
        (void)FilterPage(remote, browser, filters.list); // timed
        (void)ChainFlush(browser);                       // timed
        out = browser.written;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["out_bytes"] = static_cast<double>(out);
}

void BM_TenSubstitutions(benchmark::State& state) {
    FilterList f;
    for (auto& t : kTenFilters)
        f.Add(t[0], t[1]);
    Run(state, f);
}
BENCHMARK(BM_TenSubstitutions)->Unit(benchmark::kMillisecond);

void BM_NoFilterApplies(benchmark::State& state) {
    FilterList f;
    Run(state, f);
}
BENCHMARK(BM_NoFilterApplies)->Unit(benchmark::kMillisecond);

void BM_LargeLimitNeverMatches(benchmark::State& state) {
    FilterList f;
    f.Add("<x*never>", "", 32767);
    Run(state, f);
}
BENCHMARK(BM_LargeLimitNeverMatches)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
