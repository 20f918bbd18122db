// Blocklist lookups on a list of 10k host and URL patterns (one in a hundred with an
// exclusion), with both hash indexes and without any (the same list under "nohash"); loading that list; and
// the decoder stage's throughput on a gzip page.

#include "core/conn.h"
#include "filters/blocklist.h"
#include "match/match_state.h"
#include "match/matcher.h"
#include "support/deflate.h"
#include "transport/base_stage.h"
#include "transport/content_inflate.h"
#include "transport/stage.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace sievo {
namespace {

constexpr int kEntries = 10000;

struct Generated {
    std::string text;
    std::vector<std::string> urls; // about half of them listed
};

// The fixed seed makes the list and the URLs repeat from run to run, so the hashed, unhashed and
// loading figures rest on equal data.
Generated Generate() {
    std::mt19937 rng(77);
    auto word = [&](int lo, int hi) {
        std::string w;
        for (int i = lo + int(rng() % (hi - lo + 1)); i > 0; --i)
            w += char('a' + rng() % 26);
        return w;
    };
    const char* tlds[] = {"com", "net", "org", "de", "co.uk", "info"};
    Generated g;
    g.text = "# benchmark list\n";
    for (int i = 0; i < kEntries; ++i) {
        std::string host = word(3, 14) + "." + tlds[rng() % 6];
        std::string path = word(2, 8);
        // Exclusions are tried one by one after every hit, so lists keep them few.
        switch (i % 100 == 0 ? 5 : rng() % 5) {
        case 0:
            g.text += "[^/:]++" + host + "/\n";
            break;
        case 1:
            g.text += "*." + host + "/\n";
            break;
        case 2:
            g.text += "(www.|ads.|)" + host + "/\n";
            break;
        case 3:
            g.text += host + "/" + path + "/\n";
            break;
        case 4:
            g.text += host + ":8080/\n";
            break;
        // rng() % 5 stops at 4, so this case is reached only when i % 100 == 0, in 100 of the
        // 10,000 rounds. It writes two lines, a pattern and a ~ line for one path on the same
        // host, so the text holds 10,100 entry lines.
        case 5:
            g.text += "[^/:]++" + host + "/\n~[^/:]++" + host + "/" + path + "/\n";
            break;
        }
        // 500 rounds add two URLs each, 1,000 in all: one on the host just written to the list,
        // one on a new random host with the same path.
        if (i % 20 == 0) {
            g.urls.push_back("www." + host + "/" + path + "/index.html");
            g.urls.push_back(word(4, 12) + "." + tlds[rng() % 6] + "/" + path + "/page.html");
        }
    }
    return g;
}

// Loads the text as a list of that name from a temporary file.
int LoadList(const char* name, const std::string& text) {
    // mkstemp writes the final name over the X's, so this must be a writable array, not a pointer
    // to a literal.
    char path[] = "/tmp/sievo-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return -1;
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        close(fd);
        return -1;
    }
    close(fd);
    int ok = LoadBlockList(name, path);
    unlink(path);
    // A failed load gives the same -1 as a failed write, so callers need only test for a negative
    // index.
    return ok ? FindBlockList(name, 0) : -1;
}

void Lookups(benchmark::State& state, bool hashed) {
    // Static, so the data is generated once however often the library calls this function to
    // settle on an iteration count.
    static Generated g = Generate();
    // Empties the table first, so that no list loaded earlier takes part.
    FreeBlockListTable();
    int list = LoadList("bench", hashed ? g.text : "# nohash\n" + g.text);
    if (list < 0) {
        state.SkipWithError("list did not load");
        return;
    }
    size_t i = 0;
    long hits = 0;
    for (auto _ : state) {
        const std::string& url = g.urls[i++ % g.urls.size()];
        MatchState st{};
        st.position = url.c_str();
        st.end = url.c_str() + url.size();
        st.read_pos = const_cast<char*>(st.end) + 1;
        hits += MatchBlockList(list, st) != nullptr;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hit_share"] = benchmark::Counter(static_cast<double>(hits) / state.iterations());
    FreeBlockListTable();
}

void BM_MatchBlockListHashed(benchmark::State& state) {
    Lookups(state, true);
}
void BM_MatchBlockListNoHash(benchmark::State& state) {
    Lookups(state, false);
}
BENCHMARK(BM_MatchBlockListHashed);
BENCHMARK(BM_MatchBlockListNoHash);

void BM_LoadBlockList(benchmark::State& state) {
    static Generated g = Generate();
    for (auto _ : state) {
        // Freeing the previous pass's list is timed, as is writing the temporary file, so the
        // figure is for a complete reload.
        FreeBlockListTable();
        benchmark::DoNotOptimize(LoadList("load", g.text));
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
    FreeBlockListTable();
}
BENCHMARK(BM_LoadBlockList)->Unit(benchmark::kMillisecond);

// A conn whose reads hand out one prepared body.
struct BodyConn : Conn {
    std::string body;
    size_t at = 0;
    int sock = 3;
    BodyConn() {
        socket = &sock;
        ops = &kOps;
        (void)AddBaseStage(*this); // setup
    }
    // Copies at most size bytes from at onward. With 10,000 bytes left and a size of 8,192 the
    // calls return 8,192, then 1,808, then 0 for the end of the body.
    static int Read(Conn& c, char* buf, int size) {
        auto& b = static_cast<BodyConn&>(c);
        int n = static_cast<int>(std::min<size_t>(size, b.body.size() - b.at));
        std::memcpy(buf, b.body.data() + b.at, n);
        b.at += n;
        return n;
    }
    static int Write(Conn&, const char*, int n) { return n; }
    static int Close(Conn&) { return 0; }
    static inline const ConnOps kOps = {nullptr, nullptr, Read, Write, Close};
};

void BM_InflateStage(benchmark::State& state) {
    std::string page;
    // The row numbers wrap at 100003, so they do not simply count up: row 12 gives 95028, row 13
    // gives 102947 - 100003 = 2944.
    for (int i = 0; page.size() < 1 << 20; ++i)
        page += "<p class=\"row\">row " + std::to_string(i * 7919 % 100003) + "</p>\n";
    const std::string gz = test::Compress(page, 31);

    std::vector<char> buf(8192);
    for (auto _ : state) {
        // at only moves forward, so each pass needs a new conn. Building it and copying the
        // compressed body are timed too.
        BodyConn c;
        c.body = gz;
        (void)AddInflateStage(c); // setup
        size_t got = 0;
        for (int r; (r = ChainRead(c, buf.data(), static_cast<int>(buf.size()))) > 0;)
            got += r;
        // The read loop stops on 0 and on a negative result alike; the byte count tells a whole
        // page from a broken one.
        if (got != page.size()) state.SkipWithError("short output");
    }
    // Throughput is in unpacked page bytes, not in the compressed bytes read.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_InflateStage)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace sievo

BENCHMARK_MAIN();
