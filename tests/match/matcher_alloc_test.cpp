// Matching allocates nothing: frames live on the stack and captures point into the input. A
// counting global operator new watches a page walk of a filter set over streamed input.

#include "match_fixture.h"
#include "support/script_conn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

// Kept per thread, so allocations by other threads do not disturb the count. The switch keeps the
// setup and the test framework's own allocations out of it.
thread_local bool tCounting = false;
thread_local long tNews = 0;

// malloc may return null for zero bytes, which would look like a failure here, so at least one
// byte is requested.
void* Counted(std::size_t n) {
    if (tCounting) ++tNews;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

} // namespace

// These replacements apply to the whole program, not just to this test. Memory comes from malloc,
// so every form of delete below must hand it to free.
void* operator new(std::size_t n) {
    return Counted(n);
}
void* operator new[](std::size_t n) {
    return Counted(n);
}
// Does not go through Counted, whose exception would end the program if it left a noexcept
// function.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (tCounting) ++tNews;
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    if (tCounting) ++tNews;
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace sievo {
namespace {

using test::Compile;
using test::ScriptConn;

constexpr int kLimit = 256;

// The image number i % 7 runs from 0 to 6, so the filter on /b/[0-3] fits some items and not
// others.
std::string Page() {
    std::string page = "<html><head><title>t</title><script src=\"/a.js\"></script></head><body>\n";
    for (int i = 0; i < 300; ++i) {
        page += "<div class=\"item\" id='i" + std::to_string(i) + "'><a href=\"http://ads.example.com/c?" +
                std::to_string(i) + "\" target=_blank><img src=\"/b/" + std::to_string(i % 7) +
                ".gif\" width=468 height=60 border=0></a> <font size=2 color=red>text " + std::to_string(i) +
                "</font><!-- note --></div>\n";
    }
    return page + "</body></html>\n";
}

const char* kFilters[] = {
    "$NEST(<font,</font>)",
    "<a href=$AV(*ads.*)",
    "<img src=$AVQ(\"/b/[0-3]*)",
    "<title$TYPE(htm)",
    "<blink>",
    "</blink>",
    "<font* size=\\1[^>]++>",
    "<img* width=[#468] height=[#60]*>",
    "<a href=\"http://ads.\\1'*</a>",
    "<(script|noscript)*</\\1>",
    "<!--*-->",
    "<div (class|id)=\"(ad|banner)\\2'*>",
    "<body*>",
    "<title>\\0</title>",
    "target=_blank",
    "<img \\w=\\w src=\"\\3.gif'>",
    "(<b>|<i>)+{1,*}",
    "<a href=\"*'(^ onclick)*>",
    "\\s\\s+",
    "<meta http-equiv=\"refresh\"*>",
    "border=[#0:2]&&border=?",
};

// The web page filter engine's walk, without its output: mask test, then a run at each
// candidate position, moving past every match.
long Walk(MatchState& st, const std::vector<ExprPtr>& filters, char* base) {
    long matches = 0;
    char* q = base;
    for (;;) {
        // The second mask test looks at q[1], so more input is fetched when fewer than two bytes
        // are left. A single last byte is still tried; the walk ends when q has reached read_pos
        // after a fetch.
        if (q + 1 >= st.read_pos) {
            st.available = st.read_pos;
            st.end = st.read_pos + 80;
            (void)MatchFetch(st); // checked
            if (q >= st.read_pos) return matches;
        }
        const char* next = q + 1;
        for (const ExprPtr& f : filters) {
            // The masks rule a filter out by the two characters at q without running it. With a
            // first mask of kMaskAll the filter runs at every position and its second mask is not
            // consulted.
            if (f->first_mask != kMaskAll &&
                (!(f->first_mask & MaskBit(q[0])) || !(f->second_mask & MaskBit(q[1]))))
                continue;
            // Clears what an earlier run left behind, and is skipped when neither flag is set.
            if (st.flags & (kMatchCaptured | kMatchStop)) MatchReset(st);
            st.position = q;
            st.end = q + kLimit;
            if (const char* e = MatchRun(st, f.get())) {
                ++matches;
                // An empty match ends at q itself; next then stays at q + 1, or the walk would
                // stand still forever.
                if (e > q) next = e;
                // The first filter that matches wins the position, so the order of kFilters
                // matters.
                break;
            }
        }
        q = const_cast<char*>(next);
    }
}

TEST(MatchAlloc, AFilterWalkOverAStreamedPageAllocatesNothing) {
    std::vector<ExprPtr> filters;
    for (const char* f : kFilters) {
        filters.push_back(Compile(f));
        ASSERT_TRUE(filters.back()) << f;
    }
    std::string page = Page();
    ScriptConn conn, out;
    conn.Feed(page, 1000);
    conn.content_kind = 2;
    // The whole page stays in the buffer for the comparison at the end. The extra room keeps q +
    // kLimit inside the vector even at the last byte.
    std::vector<char> buf(page.size() + 4 * kLimit);
    BufferDesc desc{buf.data(), static_cast<int>(buf.size())};
    MatchState st{};
    st.tag = kTagWeb;
    st.input = &conn;
    st.output = &out; // the commands act only with connections
    st.buffer = &desc;
    st.read_pos = buf.data();
    st.available = buf.data();
    // Makes Walk call MatchReset before its first run, as nothing else here resets the state.
    st.flags = kMatchCaptured;

    // Filters, page and buffer are built before counting starts, and the checks come after it
    // stops, since they may allocate too.
    tNews = 0;
    tCounting = true;
    long matches = Walk(st, filters, buf.data());
    tCounting = false;

    EXPECT_EQ(tNews, 0);
    // 1500 is five matches for each of the 300 items.
    EXPECT_GT(matches, 1500); // the walk really matched (several filters hit every item)
    EXPECT_EQ(std::string(buf.data(), st.read_pos), page);
}

// Shows that a count of zero means something: the replaced operator new is really the one in use.
TEST(MatchAlloc, TheCounterSeesAllocations) {
    tNews = 0;
    tCounting = true;
    auto* p = new std::string(100, 'x');
    tCounting = false;
    delete p;
    EXPECT_GE(tNews, 1);
}

} // namespace
} // namespace sievo
