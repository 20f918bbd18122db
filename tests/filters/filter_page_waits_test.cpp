// What the browser has whenever the engine waits for the server: every byte that no match in
// progress can still cover, over a plain, chunked or gzip-compressed body, and the same page
// wherever the pauses fall.

#include "filters/filter_fixture.h"
#include "filters/filter_page.h"
#include "match/matcher_input.h"
#include "support/deflate.h"
#include "support/script_conn.h"
#include "transport/base_stage.h"
#include "transport/content_inflate.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace sievo {
namespace {

using test::FirstDifference;
using test::ScriptConn;
using test::Web;

// Runs FilterPage from a connection that pauses between pieces into one that records its output,
// then compares the finished page and a snapshot of the browser's text taken at each pause.
// PageRun::Run has the remote cut and frame the page with Serve before it starts the engine. The
// engine's reads then arrive in PausingConn::Read, which copies what the browser has before it
// hands over a new piece. The browser's text, the remote's read position and the stages Serve adds
// are not reset, so the tests build a new PageRun for each page.
enum class Framing { Plain, Chunked, Gzip };

// A reply whose server pauses before each piece and before the end: its socket (a pipe) is
// readable only while the current piece has bytes left, so that a read at a pause is one that
// would wait. At each pause it notes what the browser has been sent so far.
struct PausingConn : ScriptConn {
    int fds[2] = {-1, -1};
    const ScriptConn* browser = nullptr;
    std::vector<std::string> at_pause;
    // Starts true so that the first read counts as a pause too: at_pause[0] is what went out
    // before any of the body was read.
    bool pausing = true;

    // Keeps a pointer to the browser, which must outlive this connection. The pipe does not block,
    // so a Readable(false) with no byte in the pipe fails its check instead of hanging the test.
    explicit PausingConn(const ScriptConn& to) : browser(&to) {
        EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        sock = fds[0];
        ops = &kPausingOps;
        content_kind = 2;
    }
    ~PausingConn() {
        close(fds[0]);
        close(fds[1]);
    }
    // The body, framed, in pieces: each page piece, then one that ends the body.
    void Serve(const std::vector<std::string>& page, Framing framing) {
        pieces = framing == Framing::Gzip ? test::CompressPieces(page, 31) : page;
        if (framing == Framing::Plain) return;
        for (std::string& p : pieces) {
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", p.size());
            // A piece of 12 bytes, "one <ad> two", becomes "c\r\none <ad> two\r\n". An empty piece
            // stays empty, because a chunk of size 0 would end the body there.
            p = p.empty() ? "" : size + p + "\r\n";
        }
        // Gives the last chunk a piece of its own, so that there is a pause before the end as
        // there is with Plain. With Gzip the last piece from CompressPieces takes the last chunk
        // instead.
        if (framing == Framing::Chunked) pieces.emplace_back();
        pieces.back() += "0\r\n\r\n";
        Set(ConnFlags::ChunkedIn);
        SetBodyLimit(chain, 0);
        if (framing == Framing::Gzip) {
            EXPECT_TRUE(AddInflateStage(*this));
        }
    }
    // The pipe holds one byte while the socket should look readable and none at a pause. The page
    // itself never passes through it. Calls must alternate, on then off, or bytes would be left
    // over and a pause would look readable.
    void Readable(bool on) {
        char b = 0;
        if (on)
            EXPECT_EQ(write(fds[1], &b, 1), 1);
        else
            EXPECT_EQ(read(fds[0], &b, 1), 1);
    }
    static int Read(Conn& c, char* buf, int size) {
        auto& p = static_cast<PausingConn&>(c);
        if (p.pausing) {
            // Noted before the read, so text the engine still holds or has only gathered is
            // missing from the snapshot, and a flush that comes too late shows as a difference.
            p.at_pause.push_back(p.browser->written);
            p.pausing = false;
            if (p.next < p.pieces.size()) p.Readable(true);
        }
        const int r = ScriptConn::Read(c, buf, size);
        // A read that takes only part of a piece leaves the socket readable and adds no pause, so
        // the size of the engine's buffer does not change at_pause. The test counts on next still
        // naming the piece just read from.
        if (r > 0 && p.offset >= p.pieces[p.next].size()) {
            p.pausing = true;
            p.Readable(false);
        }
        return r;
    }
    static inline const ConnOps kPausingOps = {nullptr, nullptr, Read, ScriptConn::Write, ScriptConn::Close};
};

struct PageRun {
    test::WebFilters filters;
    test::RequestSession rs;
    ScriptConn browser;
    // Declared after browser because it is built from it.
    PausingConn remote{browser};
    explicit PageRun(const std::string& section) {
        filters.Read(section);
        remote.request = browser.request = &rs.s.req;
        remote.status = browser.status = &rs.s.reply;
        remote.ConnId = browser.ConnId = 7;
    }
    std::string Run(const std::vector<std::string>& page, Framing framing) {
        remote.Serve(page, framing);
        EXPECT_EQ(FilterPage(remote, browser, filters.list), 1);
        // Pushes out what is still gathered after the engine returns; without it the returned page
        // could lack its end.
        EXPECT_GE(ChainFlush(browser), 0);
        return browser.written;
    }
};

// One page with its expected snapshots: at_pause has one entry more than pieces, and whole may be
// longer than the last of them, as when a "<" held to the end goes out only once no more can
// follow.
struct WaitCase {
    const char* what;
    std::string section;
    std::vector<std::string> pieces;
    // What the browser has at each pause: before each piece, and before the end.
    std::vector<std::string> at_pause;
    std::string whole;
};

TEST(FilterPageWaits, TheBrowserHasAllThatNoMatchCanCoverWhenTheServerPauses) {
    const std::string ad = Web("ad", "<ad>", "[gone]");
    // With Limit = 20, "<a href=1>" is 10 bytes at the second pause, so a match could still reach
    // 10 further and only "x " is out. The next piece brings 24 bytes without "</a>", which takes
    // the text past the limit, and all of it is released.
    const WaitCase cases[] = {
        {"a piece ending in a byte no filter begins with goes out whole",
         ad,
         {"one <ad> two", " three"},
         {"", "one [gone] two", "one [gone] two three"},
         "one [gone] two three"},
        {"a byte a filter begins with waits for the next",
         ad,
         {"one <", "ad> two<"},
         {"", "one ", "one [gone] two"},
         "one [gone] two<"},
        {"so does the text of a match in progress",
         ad,
         {"one <a", "d> two"},
         {"", "one ", "one [gone] two"},
         "one [gone] two"},
        {"a long Limit holds only from where its match began",
         Web("link", "<a*</a>", "[link]", "Limit = 8192\n"),
         {"x <a href=1>text", " more", "</a> y"},
         {"", "x ", "x ", "x [link] y"},
         "x [link] y"},
        {"and lets go once the match cannot reach further",
         Web("link", "<a*</a>", "[link]", "Limit = 20\n"),
         {"x <a href=1>", "0123456789012345678901 y"},
         {"", "x ", "x <a href=1>0123456789012345678901 y"},
         "x <a href=1>0123456789012345678901 y"},
        {"large Bounds hold from where they began",
         Web("img", "<img*src=\\1>", "<img src=blocked:\\1>", "Bounds = \"<img*>\"\nLimit = 8192\n"),
         {"a <img src=x", " w=1> b"},
         {"", "a ", "a <img src=blocked:x w=1> b"},
         "a <img src=blocked:x w=1> b"},
        {"<start> text is out before the first wait, <end> text after the last",
         Web("s", "<start>", "[S]") + Web("e", "<end>", "[E]") + ad,
         {"page", " <ad>"},
         {"[S]", "[S]page", "[S]page [gone]"},
         "[S]page [gone][E]"},
        {"a filter later in the chain holds nothing an earlier one cannot",
         Web("link", "<a*</a>", "[link]", "Limit = 50\n") + Web("b", "<b>", "[bold]"),
         {"<b>x", "<a>y", "</a>"},
         {"", "[bold]x", "[bold]x", "[bold]x[link]"},
         "[bold]x[link]"},
        {"a Multi replacement is filtered before it goes out",
         Web("m", "x", "<ad>", "Multi = TRUE\n") + ad,
         {"1x2", "3"},
         {"", "1[gone]2", "1[gone]23"},
         "1[gone]23"},
        {"a variable set by one match is tested by a later one",
         Web("h", "<h1>$SET(seen=yes)", "<h1>") + Web("p", "<p>$TST(seen=yes)", "<p class=after>"),
         {"<p>a<h1>", "b<p>c"},
         {"", "<p>a<h1>", "<p>a<h1>b<p class=after>c"},
         "<p>a<h1>b<p class=after>c"},
        {"a filter that stopped itself holds nothing",
         Web("once", "<b>$STOP()", "[once]"),
         {"<b>1", "<b>2"},
         {"", "[once]1", "[once]1<b>2"},
         "[once]1<b>2"},
        {"a filter that matches empty anywhere may begin at the last byte",
         Web("e", "(^q)", "|"),
         {"ab", "c"},
         {"", "|a", "|a|b"},
         "|a|b|c|"},
    };
    for (const WaitCase& c : cases) {
        for (Framing framing : {Framing::Plain, Framing::Chunked, Framing::Gzip}) {
            SCOPED_TRACE(testing::Message() << c.what << ", framing " << int(framing));
            PageRun run(c.section);
            EXPECT_EQ(run.Run(c.pieces, framing), c.whole);
            // Compares the number of pauses as well as their text, and expects the same list for
            // all three framings.
            EXPECT_EQ(run.remote.at_pause, c.at_pause);
        }
    }
}

TEST(FilterPageWaits, LargePiecesGoOutWholeAtEachPause) {
    // Pieces of 9 KB: larger than a buffer, smaller than what the output gathers.
    std::vector<std::string> pieces;
    std::string whole;
    // The empty first entry is the pause before the first piece; each later one is all the
    // filtered text up to there.
    std::vector<std::string> at_pause{""};
    for (int i = 0; i < 5; ++i) {
        std::string p, f;
        while (p.size() < 9000) {
            p += "text <ad> more text ";
            f += "text [gone] more text ";
        }
        pieces.push_back(p + "\n");
        whole += f + "\n";
        at_pause.push_back(whole);
    }
    for (Framing framing : {Framing::Plain, Framing::Chunked, Framing::Gzip}) {
        PageRun run(Web("ad", "<ad>", "[gone]"));
        EXPECT_EQ(run.Run(pieces, framing), whole) << int(framing);
        // Must stop the test when the counts differ, since the loop below indexes both lists.
        ASSERT_EQ(run.remote.at_pause.size(), at_pause.size()) << int(framing);
        for (size_t i = 0; i < at_pause.size(); ++i)
            EXPECT_EQ(FirstDifference(run.remote.at_pause[i], at_pause[i]), "")
                << int(framing) << " pause " << i;
    }
}

TEST(FilterPageWaits, ThePageIsTheSameWhereverThePausesFall) {
    const std::string section =
        Web("s", "<start>", "[S]") + Web("e", "<end>", "[E]") +
        Web("img", "<img*src=\\1>", "<img src=blocked:\\1>", "Bounds = \"<img*>\"\nLimit = 9000\n") +
        Web("link", "<a*</a>", "[link]", "Limit = 9000\n") + Web("m", "<blink>", "<ad>", "Multi = TRUE\n") +
        Web("ad", "<ad>", "[gone]") + Web("h", "<h1>$SET(seen=yes)", "<h1>") +
        Web("p", "<p>$TST(seen=yes)", "<p class=after>") + Web("once", "<b>$STOP()", "[once]") +
        Web("tail", "x", "y", "Limit = 1\n");
    // The second "<p>" and "<b>" depend on what came earlier: the one follows $SET, the other
    // $STOP. The last "<a>" never closes, so the text from there on can be held until the page
    // ends.
    const std::string page = "<p>a <b>b <img src=1 w=2> <blink>c<h1>t</h1> <a href=x>l</a> <ad>"
                             "<p>d <b>e <a>never closed <img no> <i>x";
    PageRun once(section);
    const std::string whole = once.Run({page}, Framing::Plain);
    // Guards against filters that do nothing, with which every split would agree.
    EXPECT_NE(whole, page);
    for (bool shortcuts : {true, false}) {
        gMatchShortcuts = shortcuts;
        // Both ends are included: k = 0 and k = page.size() each give an empty piece.
        for (size_t k = 0; k <= page.size(); ++k) {
            for (Framing framing : {Framing::Plain, Framing::Gzip}) {
                PageRun run(section);
                const std::string out = run.Run({page.substr(0, k), page.substr(k)}, framing);
                EXPECT_EQ(FirstDifference(out, whole), "")
                    << "split at " << k << ", framing " << int(framing) << ", shortcuts " << shortcuts;
            }
        }
        // The switch is global, so it is put back for the tests that run later. The checks above
        // do not leave the loop on failure, so this line is still reached.
        gMatchShortcuts = true;
    }
}

} // namespace
} // namespace sievo
