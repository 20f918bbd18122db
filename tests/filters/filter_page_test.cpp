// The web page filtering engine over scripted connections: substitutions, Bounds, Multi,
// <start> and <end>, kills and failed writes, highlighting, input split anywhere, and the
// buffers' bounds.

#include "filters/filter_fixture.h"
#include "filters/filter_page.h"
#include "filters/web_filters.h"
#include "match/link_pat.h"
#include "match/match_state.h"
#include "match/matcher.h"
#include "match/matcher_input.h"
#include "support/log_capture.h"
#include "support/script_conn.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace sievo {
namespace {

using test::ScriptConn;
using test::WebFilters;

using test::FirstDifference;
using test::Web;

class PageRig {
public:
    explicit PageRig(const std::string& section, int kind = 2) {
        filters.Read(section);
        for (Conn* c : {static_cast<Conn*>(&remote), static_cast<Conn*>(&browser)}) {
            c->request = &rs.s.req;
            c->status = &rs.s.reply;
            c->content_kind = kind;
        }
        remote.ConnId = browser.ConnId = 7;
    }
    // The page through the engine, delivered in pieces of n bytes (0: one piece).
    std::string Run(const std::string& page, size_t n = 0) {
        remote.pieces.clear();
        remote.next = remote.offset = 0;
        browser.written.clear();
        if (n == 0)
            remote.pieces.push_back(page);
        else
            remote.Feed(page, n);
        result = FilterPage(remote, browser, filters.list);
        (void)ChainFlush(browser); // checked
        return browser.written;
    }

    WebFilters filters;
    test::RequestSession rs;
    ScriptConn remote, browser;
    int result = -1;
};

struct PageCase {
    const char* what;
    std::string section;
    const char* page;
    const char* expected;
    int kind = 2;
};

TEST(FilterPage, ReplacesWhatTheFiltersMatch) {
    const PageCase cases[] = {
        {"a page no filter matches is unchanged", Web("f", "<blink>", "<b>"), "<p>plain text</p>",
         "<p>plain text</p>"},
        {"every match is replaced, case folded", Web("f", "<script", "<noscript"),
         "a<script>1</script><SCRIPT src=x>", "a<noscript>1</script><noscript src=x>"},
        {"no Replace removes the match", Web("f", "<blink>"), "x<blink>y<BLINK>z", "xyz"},
        {"captures carry into the replacement", Web("f", "<b\\1>", "<i\\1>"), "<b class=a>t", "<i class=a>t"},
        {"the first filter that matches at a position wins", Web("f1", "ab", "1") + Web("f2", "a", "2"),
         "aab", "21"},
        {"a replacement is not scanned again", Web("f", "a", "aa"), "aXa", "aaXaa"},
        {"a Multi replacement is: later filters see its first byte",
         Web("m", "x", "yz", "Multi = TRUE\n") + Web("y", "y", "Y"), "-x-", "-Yz-"},
        {"and all filters its later bytes", Web("z", "z", "Z") + Web("m", "x", "yz", "Multi = TRUE\n"), "-x-",
         "-yZ-"},
        {"an empty Multi replacement makes all filters try the text after it",
         Web("b", "b", "B") + Web("m", "x", "", "Multi = TRUE\n"), "xb", "B"},
        {"with Bounds the Match must end where they end", Web("f", "<a*href*>", "<a>", "Bounds = \"<a*>\"\n"),
         "<a href=1> <a name=2 href=3 id=4>", "<a> <a>"},
        {"a Match shorter than the Bounds does not count", Web("f", "<a", "X", "Bounds = \"<a*>\"\n"),
         "<a b>", "<a b>"},
        {"the Limit bounds how far a Match may reach", Web("f", "<a*>", "X", "Limit = 5\n"), "<a1> <a12345>",
         "X <a12345>"},
        {"inactive filters take no part", "Name = \"off\"\nMatch = \"a\"\nReplace = \"b\"\n\n", "aaa", "aaa"},
        {"filters for other URLs take no part", Web("f", "a", "b", "URL = \"other.org/*\"\n"), "aaa", "aaa"},
        {"those for this URL do", Web("f", "a", "b", "URL = \"www.example.org/path/*\"\n"), "aaa", "bbb"},
        {"<start> and <end> wrap HTML pages", Web("s", "<start>", "[S]") + Web("e", "<end>", "[E]"),
         "<start><end>", "[S]<start><end>[E]"},
        {"but not scripts", Web("s", "<start>", "[S]") + Web("e", "<end>", "[E]") + Web("f", "var", "let"),
         "var a;", "let a;", 5},
        {"<end> is written after an unfiltered page too", Web("e", "<end>", "[E]"), "page", "page[E]"},
        {"a kill ends the page and drops what is pending", Web("k", "evil", "\\k") + Web("e", "<end>", "[E]"),
         "good text evil rest", "good text [E]"},
        {"the replacement gets the URL parts", Web("f", "HOST", "\\h"), "at HOST.", "at www.example.org."},
    };
    for (const PageCase& c : cases) {
        PageRig rig(c.section, c.kind);
        EXPECT_EQ(rig.Run(c.page), c.expected) << c.what;
        EXPECT_EQ(rig.result, 1) << c.what;
    }
}

TEST(FilterPage, AnAttemptOutOfStepsIsSkippedThereLoggedOnceAndThePageFlows) {
    test::LogCapture log;
    PageRig rig(Web("slow", "<a*?b>", "X") + Web("tag", "<i>", "I"));
    const std::string longer = "<a" + std::string(300, 'x') + "b>";
    const std::string page = longer + " <a xb> " + longer + " <i>";
    MatchNesting::SetBudget(100);
    const std::string out = rig.Run(page);
    MatchNesting::SetBudget(kMatchStepBudget);
    EXPECT_EQ(out, longer + " X " + longer + " I");
    EXPECT_EQ(log.CountPrefix("R7: filter \"slow\" needed too many steps"), 1) << log.All();
    // With the budget it has by default, the same filter matches everywhere.
    EXPECT_EQ(rig.Run(page), "X X X I");
}

TEST(FilterPage, EmptyMatchesMoveOnAndLetTheOtherFiltersTry) {
    // A match of no text (a negated group) at every position must not hold the scan in place,
    // Multi or not, and the filters after it still get the position.
    for (const char* extra : {"", "Multi = TRUE\n"}) {
        PageRig rig(Web("empty", "(^q)", "|", extra) + Web("b", "b", "B"));
        EXPECT_EQ(rig.Run("abqc"), "|a|Bq|c|") << extra;
    }
}

TEST(FilterPage, TheResultDoesNotDependOnHowTheInputArrives) {
    std::string page;
    std::mt19937 rng(42);
    const char* words[] = {"<script>", "alert(1)", "</script>",        "<a href=\"x\">", "link",    "</a>",
                           " ",        "\r\n",     "<img src=ad.gif>", "text",           "<blink>", "é"};
    while (page.size() < 30000)
        page += words[rng() % (sizeof words / sizeof *words)];
    const std::string section = Web("script", "<script", "<noscript", "Limit = 20\n") +
                                Web("ad", "<img*src=\\1>", "<img src=blocked:\\1>", "Bounds = \"<img*>\"\n") +
                                Web("blink", "<blink>", "[b]", "Multi = TRUE\n") + Web("b", "[b]", "{b}") +
                                Web("long", "<a*</a>", "<a>...</a>", "Limit = 9000\n");
    PageRig rig(section);
    const std::string whole = rig.Run(page);
    EXPECT_NE(whole, page);
    EXPECT_EQ(whole.find("<script"), std::string::npos);
    EXPECT_NE(whole.find("{b}"), std::string::npos);
    for (size_t n : {1, 2, 3, 7, 80, 81, 127, 1000, 1024, 1025, 4097, 8191})
        EXPECT_EQ(FirstDifference(rig.Run(page, n), whole), "") << "pieces of " << n;
}

TEST(FilterPage, ShortcutsChangeNoPage) {
    // Tags left open, closed ones, matches far apart and close together: the tries the scan
    // leaves out (first bytes, literals not there, the memo of failed "*") would all fail.
    std::string page;
    std::mt19937 rng(7);
    const char* words[] = {"<script src=",   "<script src=//ads.example/x.js>",
                           "</script>",      "<SCRIPT src=x>",
                           "<iframe src=\"", "//ads.example\">",
                           "</iframe>",      "text ",
                           "<img src=a>",    "\r\n",
                           "<a href=1>",     "</a>"};
    while (page.size() < 40000)
        page += words[rng() % (sizeof words / sizeof *words)];
    const std::string section =
        Web("scripts", "<script[^>]++\\ssrc=$AV(*//(ads|track)*)[^>]++>*</script>", "[s]") +
        Web("frames", "<iframe[^>]++\\ssrc=$AV(*//ads.*)[^>]++>*</iframe>", "[f]", "Limit = 300\n") +
        Web("pairs", "<a*</a>*</script>", "[a]", "Limit = 2000\n") +
        Web("img", "<img*src=\\1>", "<img \\1>", "Bounds = \"<img*>\"\n") + Web("words", "text", "TEXT");
    PageRig rig(section);
    for (size_t n : {0, 1, 100, 1024}) {
        const std::string fast = rig.Run(page, n);
        gMatchShortcuts = false;
        const std::string slow = rig.Run(page, n);
        gMatchShortcuts = true;
        EXPECT_EQ(FirstDifference(fast, slow), "") << "pieces of " << n;
        EXPECT_NE(fast, page);
    }
}

TEST(FilterPage, ManyFiltersSharingTheirFirstBytesChangeNoPageWithShortcuts) {
    // More filters than the start search has buckets and exact sets, prefixes that share
    // their first bytes, letters in either case, bytes above 127; near misses everywhere.
    const char* starts[] = {"doc", "dog", "do*g", "go", "goo", "on[a-z]+=", "<sc", "<scr", "</s",
                            "</i", "<if", "x<y",  "ab", "abc", "AbD",       "é",   "éte",  "<img*>"};
    std::string section;
    for (size_t i = 0; i < sizeof starts / sizeof *starts; ++i)
        section += Web("f" + std::to_string(i), starts[i], "[" + std::to_string(i) + "]", "Limit = 40\n");
    const char* words[] = {
        "Doc", "dOg", "do", "d", "g", "Go", "GOO", "on",  "onx=", "ON",   "<s", "<SCR", "</",
        "</I", "<i",  "x",  "<", "y", "a",  "AB",  "abC", "abd",  "\xC3", "é",  "ét",   " "};
    std::string page;
    std::mt19937 rng(3);
    // Filler between the words, for the scan to pass over.
    while (page.size() < 20000)
        page += words[rng() % (sizeof words / sizeof *words)] + std::string(rng() % 40, 'z');
    PageRig rig(section);
    gMatchShortcuts = false;
    const std::string slow = rig.Run(page);
    gMatchShortcuts = true;
    EXPECT_NE(slow, page);
    for (size_t n : {0, 1, 2, 3, 17})
        EXPECT_EQ(FirstDifference(rig.Run(page, n), slow), "") << "pieces of " << n;
}

// Runs the engine's steps on a state of our own, so that the buffers can be looked at.
struct OwnRun {
    MatchState st{};
    ~OwnRun() {
        std::free(st.buffers[0].base);
        std::free(st.buffers[1].base);
    }
    void Run(PageRig& rig, const std::string& page, size_t n) {
        rig.remote.Feed(page, n);
        st.input = &rig.remote;
        st.output = &rig.browser;
        for (BufferDesc& b : st.buffers)
            b = {static_cast<char*>(std::malloc(kPageBufferSize)), kPageBufferSize};
        st.buffer = &st.buffers[0];
        SelectWebFilters(st, rig.filters.list);
        ScanPage(st);
        MatchRelease(st);
        LinkFreeList(st.active);
        (void)ChainFlush(rig.browser); // checked
    }
    int Largest() const { return std::max(st.buffers[0].size, st.buffers[1].size); }
};

TEST(FilterPage, BuffersGrowOnlyToTheLimitAndASpare) {
    // The masks pass at every "<", so each filter is tried there, and none ever matches.
    std::string page;
    while (page.size() < 300000)
        page += "<x";
    const int beyond = 2 * kPageBufferSize - 1; // a limit the first buffers cannot hold
    PageRig rig(Web("never", "<x!", "", "Limit = " + std::to_string(beyond) + "\n"));
    OwnRun run;
    run.Run(rig, page, 1000);
    EXPECT_EQ(rig.browser.written, page);
    EXPECT_EQ(run.Largest(), beyond + kPageBufferSpare);

    // Below the buffer's size nothing grows; a limit far out of range is held to the maximum.
    PageRig small(Web("never", "<x!", "", "Limit = 5000\n"));
    OwnRun run2;
    run2.Run(small, page, 4096);
    EXPECT_EQ(run2.Largest(), kPageBufferSize);
    PageRig huge(Web("never", "<x!", "", "Limit = 2147483647\n") + Web("neg", "<x*", "", "Limit = -9\n"));
    OwnRun run3;
    run3.Run(huge, page, 4096);
    EXPECT_EQ(huge.browser.written, page);
    EXPECT_EQ(run3.Largest(), kScanLimitMax + kPageBufferSpare);
}

TEST(FilterPage, AMultiReplacementThatKeepsMatchingItselfStops) {
    // Filtered again and again, the text in front of the scan would grow, or be replaced, for ever.
    struct Case {
        const char* name;
        std::string filters;
        const char* starts; // the output's start and end
        const char* ends;
        size_t length; // the output's length, 0 for any below the bound
    };
    const Case cases[] = {
        {"each x becomes yxx", Web("grow", "x", "yxx", "Multi = TRUE\n"), "ayy", "-b", 0},
        // Past its first byte, the text at hand is matched whole and becomes the same text again:
        // without a bound on what the replacements write, an endless stream of "N".
        {"the rest becomes itself", Web("rest", " \\1", "NEST>", "Multi = TRUE\nLimit = 256\n"), "NNN", "",
         0},
        // Past the bound the text in front goes out as it is: filtered once more, each of its
        // bytes would become fifty.
        {"each x becomes fifty", Web("fifty", "x", "y" + std::string(49, 'x'), "Multi = TRUE\n"), "ayy",
         "x-b", 0},
        {"every byte becomes fifty",
         Web("every", "*", "<" + std::string(49, 'x'), "Multi = TRUE\nLimit = 1\n"), "<<<", "xxx", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageRig rig(c.filters);
        OwnRun run;
        run.Run(rig, "ax-b", 10);
        const std::string& out = rig.browser.written;
        EXPECT_EQ(out.substr(0, std::strlen(c.starts)), c.starts);
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), std::strlen(c.ends))), c.ends);
        if (c.length) {
            EXPECT_EQ(out.size(), c.length) << out;
        }
        EXPECT_LT(out.size(), size_t(5 * kMultiTextMax));
        EXPECT_LT(run.Largest(), 2 * kMultiTextMax + kPageBufferSize);
    }
}

TEST(FilterPage, AFailedWriteEndsTheRunEarly) {
    PageRig rig(Web("f", "a", "b") + Web("e", "<end>", "[E]"));
    // Like the socket operations, a failed send marks the connection.
    static const ConnOps failing = {nullptr, nullptr, ScriptConn::Read,
                                    [](Conn& c, const char*, int) {
                                        c.Set(ConnFlags::SendFailed);
                                        return -1;
                                    },
                                    ScriptConn::Close};
    rig.browser.ops = &failing;
    // Gone after what the buffers and the gathered output hold: the rest was never read.
    const size_t held = 2 * kPageBufferSize + kGatherSize;
    rig.Run(std::string(4 * held, 'a'), 1000);
    EXPECT_EQ(rig.result, 1);
    EXPECT_GT(rig.remote.Unread().size(), 2 * held);
}

TEST(FilterPage, NoEndReplacementFollowsAnUnfilteredPageThatDidNotGetOut) {
    PageRig rig(Web("e", "<end>", "[E]"));
    // The page's one send fails; a later send would go through.
    static int sends;
    sends = 0;
    static const ConnOps first_fails = {nullptr, nullptr, ScriptConn::Read,
                                        [](Conn& c, const char* data, int len) {
                                            return ++sends == 1 ? -1 : ScriptConn::Write(c, data, len);
                                        },
                                        ScriptConn::Close};
    rig.browser.ops = &first_fails;
    EXPECT_EQ(rig.Run("page"), "");
    EXPECT_EQ(rig.result, 1);
}

int MarkupRecorder(Conn& conn, const char* markup, int colour) {
    std::string s = std::string("{") + (colour ? "c" : "p") + ":" + markup + "}";
    return ChainWrite(conn, s.data(), static_cast<int>(s.size()));
}

TEST(FilterPage, HighlightingShowsNameAndMatchBeforeTheReplacement) {
    PageRig rig(Web("Ads & more", "<ad>", "[gone]") + Web("empty", "(^?)", "[end]"));
    rig.rs.s.req.flags |= ReqFlags::Highlight;
    gSourceMarkup = MarkupRecorder;
    const std::string out = rig.Run("a<ad>b");
    gSourceMarkup = nullptr;
    EXPECT_EQ(out, "a{p:\r\n<b class=mhd>&lt;Match: }Ads & more{p: &gt;</b><b class=mtxt>\r\n}<ad>"
                   "{c:\r\n</b><b class=mhd>&lt;/Match&gt;</b>\r\n}[gone]b"
                   "{p:\r\n<b class=mhd>&lt;Match: }empty{p: &gt;</b><b class=mtxt>\r\n}"
                   "{c:</b><b class=mhd>&lt;/Match&gt;</b>\r\n}[end]");
    // Without a source view the marks cannot be written and the run stops.
    PageRig plain(Web("f", "<ad>", "[gone]"));
    plain.rs.s.req.flags |= ReqFlags::Highlight;
    EXPECT_EQ(plain.Run("a<ad>b"), "a");
}

// A reply that arrives through a pipe and a browser whose writes can be watched from another
// thread: what the engine has filtered must reach the browser before it waits for more.
struct PipeConn : Conn {
    int fds[2] = {-1, -1};
    PipeConn() {
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        socket = &fds[0];
        ops = &kOps;
        EXPECT_TRUE(AddBaseStage(*this));
        content_kind = 2;
    }
    ~PipeConn() {
        close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
    }
    void Send(const std::string& s) { EXPECT_EQ(write(fds[1], s.data(), s.size()), ssize_t(s.size())); }
    void Finish() {
        close(fds[1]);
        fds[1] = -1;
    }
    static int Read(Conn& c, char* buf, int size) {
        return static_cast<int>(read(*c.socket, buf, size_t(size)));
    }
    static inline const ConnOps kOps = {nullptr, nullptr, Read, nullptr, nullptr};
};

struct WatchedConn : Conn {
    std::mutex mu;
    std::string written;
    int sock = -1;
    WatchedConn() {
        socket = &sock;
        ops = &kOps;
        EXPECT_TRUE(AddBaseStage(*this));
    }
    std::string Seen() {
        std::lock_guard<std::mutex> g(mu);
        return written;
    }
    bool WaitFor(const std::string& text) {
        for (int i = 0; i < 500; ++i) {
            if (Seen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static int Write(Conn& c, const char* data, int len) {
        auto& w = static_cast<WatchedConn&>(c);
        std::lock_guard<std::mutex> g(w.mu);
        w.written.append(data, size_t(len));
        return len;
    }
    static inline const ConnOps kOps = {nullptr, nullptr, nullptr, Write, nullptr};
};

TEST(FilterPage, FilteredTextReachesTheBrowserBeforeTheEngineWaits) {
    WebFilters filters;
    filters.Read(Web("ad", "<ad>", "[gone]"));
    test::RequestSession rs;
    PipeConn remote;
    WatchedConn browser;
    remote.request = browser.request = &rs.s.req;
    // Much more than the gathering holds, then a pause in which the server sends nothing.
    std::string first;
    while (first.size() < 3 * kGatherSize)
        first += "text <ad> more text ";
    std::string filtered;
    for (size_t at = 0; at < first.size(); at += 20)
        filtered += "text [gone] more text ";
    std::thread engine([&] { (void)FilterPage(remote, browser, filters.list); }); // checked
    remote.Send(first);
    EXPECT_TRUE(browser.WaitFor(filtered.substr(0, filtered.size() - 1))) << browser.Seen().size();
    remote.Send("<ad> last");
    remote.Finish();
    engine.join();
    (void)ChainFlush(browser); // checked
    EXPECT_EQ(browser.Seen(), filtered + "[gone] last");
}

} // namespace
} // namespace sievo
