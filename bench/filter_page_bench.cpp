// Throughput of FilterPage: the ten substitutions of bench/webfilter_sievomat.cfg over a
// realistic 1 MB page that streams in through the reply connection's stage chain and out
// through the browser's, as in the proxy. Also with no filter that applies (the plain relay)
// and with one filter of a large Limit that never matches.

#include "config/config_file.h"
#include "core/conn.h"
#include "core/session.h"
#include "filters/blocklist.h"
#include "filters/filter_page.h"
#include "filters/web_filters.h"
#include "page_conn.h"
#include "proxy/url_parse.h"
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
    void Add(const char* match, const char* replace, int limit = kWebDefaultLimit, uint32_t flags = 0) {
        auto p = std::make_unique<Pattern>();
        (void)BuildWebFilter(*p, kPatActive | flags, match, "", match, "", limit, replace); // setup
        AppendWebFilter(std::move(p), list);
    }
};

// A request for the page, so that the filters' URL parts and list lookups have one to read.
struct PageRequest {
    Session s;
    PageRequest() {
        std::snprintf(s.line, sizeof s.line, "%s", "GET http://www.example.com/news/today.html HTTP/1.1\r\n");
        (void)ParseRequestLine(s); // setup
    }
    void Attach(Conn& c) {
        c.request = &s.req;
        c.status = &s.reply;
        c.line_buf = s.line;
    }
};

void RunPage(benchmark::State& state, Pattern* list, const std::string& page) {
    PageRequest rq;
    size_t out = 0;
    for (auto _ : state) {
        PageConn remote(16384, 2), browser(16384, 2);
        rq.Attach(remote);
        rq.Attach(browser);
        remote.text = &page;
        (void)FilterPage(remote, browser, list); // timed
        (void)ChainFlush(browser);               // timed
        out = browser.written;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["out_bytes"] = static_cast<double>(out);
}

void Run(benchmark::State& state, FilterList& filters) {
    static const std::string page = MakePage(1 << 20);
    RunPage(state, filters.list, page);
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

// A Multi filter that matches every few words: each replacement goes in front of the text read
// ahead, which is copied with it.
void BM_MultiEveryFewWords(benchmark::State& state) {
    FilterList f;
    f.Add("dog", "cat", kWebDefaultLimit, kPatMulti);
    Run(state, f);
}
BENCHMARK(BM_MultiEveryFewWords)->Unit(benchmark::kMillisecond);

// The shipped configuration (the default.cfg beside the program, with its blocklists), as a
// user runs it.
Pattern* ShippedFilters() {
    static const bool loaded = [] {
        InstallBlockListHooks();
        return ReadConfig(DefaultConfigPath(), kFullLoad, IdleWait::NoPrompt) != 0;
    }();
    if (!loaded || !WebFilterList) {
        std::fprintf(stderr, "cannot load %s\n", DefaultConfigPath().c_str());
        std::abort();
    }
    return WebFilterList;
}

void BM_ShippedConfig100K(benchmark::State& state) {
    static const std::string page = MakePage(100 << 10);
    RunPage(state, ShippedFilters(), page);
}
BENCHMARK(BM_ShippedConfig100K)->Unit(benchmark::kMicrosecond);

void BM_ShippedConfig1M(benchmark::State& state) {
    static const std::string page = MakePage(1 << 20);
    RunPage(state, ShippedFilters(), page);
}
BENCHMARK(BM_ShippedConfig1M)->Unit(benchmark::kMillisecond);

// A hostile page: 1 MB of "<script src=" and nothing else, where every tag opens a tag that
// never closes. It should cost what a normal page of the same size costs.
void BM_ShippedConfigOpenScripts1M(benchmark::State& state) {
    static const std::string page = [] {
        std::string p;
        while (p.size() < (1u << 20))
            p += "<script src=";
        return p;
    }();
    RunPage(state, ShippedFilters(), page);
}
BENCHMARK(BM_ShippedConfigOpenScripts1M)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
