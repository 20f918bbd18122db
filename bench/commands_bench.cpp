// The command runtime: expanding replacements, commands inside matches, and the match test's
// walk over a page. The "allocs" counter is operator new calls per iteration.

#include "core/header_list.h"
#include "core/session.h"
#include "match/expand_replace.h"
#include "match/match_expr.h"
#include "match/match_state.h"
#include "match/match_test.h"
#include "match/matcher.h"
#include "match/replace_code.h"
#include "proxy/url_parse.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {
// Relaxed order is enough, since the counter guards no other data; only its total matters.
std::atomic<long> g_news{0};
} // namespace

// Replaces the global operator for the whole program, so allocations inside the standard
// containers count as well. malloc may return null for a size of 0, while new must return a real
// pointer, hence at least 1 byte.
[[gnu::noinline]] void* operator new(size_t n) {
    g_news.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace sievo {
namespace {

// The connection and the match state keep raw pointers into *s. The session lives on the heap, so
// those addresses hold for as long as the Request does.
struct Request {
    std::unique_ptr<Session> s = std::make_unique<Session>();
    MatchState st{};
    Request() {
        Conn& c = s->client;
        c.request = &s->req;
        c.status = &s->reply;
        c.line_buf = s->line;
        c.Set(ConnFlags::BrowserSide);
        c.content_kind = 2;
        c.ConnId = 1;
        (void)TextSet(&s->reply.status, "200 OK"); // setup
        // The line must be in place before ParseRequestLine, which gets nothing but the session to
        // read it from.
        std::strcpy(s->line, "GET http://www.example.invalid/news/today/index.html?id=42 HTTP/1.1\r\n");
        (void)ParseRequestLine(*s);                        // setup
        (void)HeaderAppend(s->reply.vars, "seen", "none"); // setup
        st.tag = kTagWeb;
        st.input = st.output = &c;
        MatchReset(st);
    }
};

std::string Page() {
    std::string page;
    for (int i = 0; page.size() < 8192; ++i)
        page += "<p>Item " + std::to_string(i) + " <a href=\"http://ads" + std::to_string(i % 7) +
                ".invalid/x\"><img src=\"/img/" + std::to_string(i) + ".gif\" width=10></a></p>\n";
    return page;
}

void BM_ExpandCapturesAndUrl(benchmark::State& state) {
    Request r;
    const char* text = "ads3.invalid/x";
    // Capture 1 is filled in by hand, so the timing covers the expansion without a match before
    // it. The slot points at the literal and takes its length, 14.
    r.st.slots[1] = CaptureSlot{text, static_cast<uint16_t>(std::strlen(text))};
    ReplacePtr code(CompileReplace("<a href=\"http://\\h\\p\">\\1</a>$GET(seen)"));
    char area[1024];
    // Read after CompileReplace, so that compiling is left out of the allocation count.
    long before = g_news.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(ExpandReplace(r.st, code.get(), area, 0, sizeof area));
    state.counters["allocs"] = double(g_news.load() - before) / double(state.iterations());
}
BENCHMARK(BM_ExpandCapturesAndUrl);

void BM_MatchWithVariableCommands(benchmark::State& state) {
    Request r;
    ExprPtr e(CompileExpr("<a href=$AV(*ads[0-9].invalid*)$SET(seen=\\h)$TST(seen=www.*)>"));
    std::string text = "<a href=\"http://ads3.invalid/x\">";
    long before = g_news.load();
    for (auto _ : state) {
        // The pointers are set again on every pass, so each match starts at the "<" whatever the
        // last one left behind.
        r.st.position = text.c_str();
        r.st.end = text.c_str() + text.size();
        r.st.read_pos = const_cast<char*>(r.st.end) + 1;
        MatchReset(r.st);
        benchmark::DoNotOptimize(MatchRun(r.st, e.get()));
    }
    state.counters["allocs"] = double(g_news.load() - before) / double(state.iterations());
}
BENCHMARK(BM_MatchWithVariableCommands);

void BM_MatchTestWebWalk(benchmark::State& state) {
    std::string page = Page();
    MatchTestFields f;
    // Every item of the page has one link to an ads host, so the walk meets a fitting tag in each
    // of them.
    f.expression = "<a href=$AV(*ads*)>";
    f.has_replacement = true;
    f.replacement = "<a href=\"about:blank\">";
    f.has_bounds = true;
    f.bounds = "<a [^>]++>";
    for (auto _ : state)
        benchmark::DoNotOptimize(MatchTestRun(f, page, 1));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}
BENCHMARK(BM_MatchTestWebWalk);

} // namespace
} // namespace sievo

BENCHMARK_MAIN();
