// The source viewer: the page around the source, the colouring writer, markup written
// through it, and the posted-data logger.

#include "transport/content_postlog.h"
#include "transport/content_source.h"

#include "core/request_info.h"
#include "support/log_capture.h"
#include "support/script_conn.h"
#include "transport/stage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace sievo {
namespace {

using test::ScriptConn;

// The viewer writes this reply head itself. It gives no content length, so the page ends with the
// connection.
constexpr char kPageStart[] =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n<html><head>\r\n";

class SourceView : public ::testing::Test {
protected:
    SourceView() {
        // The URL holds <, > and & so that the title shows whether it is escaped.
        std::strcpy(req.line, "http://host.example/a?b=<c>&d");
        // url points into line and is no copy, so line must stay unchanged while the request is in
        // use.
        req.url = req.line;
        conn.request = &req;
        // Set beforehand, so that a test can see the viewer clear it.
        conn.Set(ConnFlags::KeepAlive);
    }
    // What the viewer made of text written in pieces of n bytes, without the page's start.
    std::string View(const std::string& text, size_t n = 1 << 20) {
        // Starts the viewer on the fixture's own conn and later reads all that was written to it,
        // so a test calls this once and uses fresh conns for further pages.
        EXPECT_TRUE(StartSourceView(conn));
        for (size_t i = 0; i < text.size(); i += n)
            EXPECT_EQ(ChainWrite(conn, text.data() + i, static_cast<int>(std::min(n, text.size() - i))),
                      static_cast<int>(std::min(n, text.size() - i)));
        (void)ChainFlush(conn); // checked
        std::string out = conn.written;
        size_t body = out.find("<pre class=head>\r\n");
        // 18 is the length of the marker, 16 characters and the line end. If the marker is
        // missing, the whole output is returned, so that a failed comparison shows it.
        return body == std::string::npos ? out : out.substr(body + 18);
    }

    // conn.request points here. Being declared first, it is destroyed after conn.
    RequestInfo req;
    ScriptConn conn;
};

TEST_F(SourceView, PageStartNamesTheEscapedUrlAndTheStyleSheet) {
    EXPECT_TRUE(StartSourceView(conn));
    (void)ChainFlush(conn); // checked
    EXPECT_FALSE(conn.Has(ConnFlags::KeepAlive));
    EXPECT_EQ(conn.written, std::string(kPageStart) +
                                "<title>Source of http://host.example/a?b=&lt;c&gt;&amp;d</title>\r\n"
                                "<LINK REL=\"stylesheet\" type=\"text/css\" href=\"http://" +
                                kLocalHostName + "/ViewSrc.css\">\r\n</head>\r\n<body><pre class=head>\r\n");
}

// Class t marks brackets and tag names, i attributes and script code, q values and strings. In <td
// width=5> the blank opens i, the = opens q, and the > closes both before it gets its own t.
// Quotes depend on the place: a double quote starts a string even in plain text, while the
// apostrophe in Jerry's does not.
TEST_F(SourceView, ColouringWriter) {
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    } cases[] = {
        {"anchor", "<a href=\"x\">link</a>",
         "<b class=t>&lt;a</b><b class=i> href=<b class=q>\"x\"</b></b><b class=t>&gt;</b>link"
         "<b class=t>&lt;/a&gt;</b>"},
        {"unquoted value", "<td width=5>",
         "<b class=t>&lt;td</b><b class=i> width=<b class=q>5</b></b><b class=t>&gt;</b>"},
        {"script", "<script>var s = \"x\";</script>",
         "<b class=t>&lt;script&gt;</b><b class=i>var s =<b class=q></b> <b class=q>\"x\"</b>;"
         "<b class=t>&lt;/script&gt;</b></b>"},
        {"script comparison in parentheses", "<script>if (a<b) f();</script>",
         "<b class=t>&lt;script&gt;</b><b class=i>if (a&lt;b) f();<b class=t>&lt;/script&gt;</b></b>"},
        {"text", "Tom & Jerry's <3 > 2",
         "Tom &amp; Jerry's <b class=t>&lt;3</b><b class=i> </b><b class=t>&gt;</b> 2"},
        {"string ends at the line end", "\"open\nnext", "<b class=q>\"open</b>\nnext"},
        {"escaped quote in a string", "<p title=\"a\\\"b\">",
         "<b class=t>&lt;p</b><b class=i> title=<b class=q>\"a\\\"b\"</b></b><b class=t>&gt;</b>"},
        {"escaped byte is still escaped", "\"\\<x\"", "<b class=q>\"\\&lt;x\"</b>"},
        {"single quotes in a tag", "<a href='y'>",
         "<b class=t>&lt;a</b><b class=i> href=<b class=q>'y'</b></b><b class=t>&gt;</b>"},
    };
    for (const Case& c : cases) {
        // The writer carries its state from one write to the next, so each case gets its own conn;
        // a string or tag left open would colour the following case.
        ScriptConn fresh;
        fresh.request = &req;
        EXPECT_TRUE(StartSourceView(fresh));
        (void)ChainWrite(fresh, c.in, static_cast<int>(std::strlen(c.in))); // checked
        (void)ChainFlush(fresh);                                            // checked
        // The page is flushed but not ended, so the expected strings have no closing </pre>.
        std::string out = fresh.written.substr(fresh.written.find("<pre class=head>\r\n") + 18);
        EXPECT_EQ(out, c.out) << c.name;
    }
}

TEST_F(SourceView, ColouringDoesNotDependOnHowWritesAreSplit) {
    std::string page = "<html><head><script>function f(a) { return a < 3 && \"x\"; }</script></head>\n"
                       "<body><a href=\"/x?a=1&b=2\" class='c'>text</a></body></html>\n";
    std::string whole = View(page);
    // Sizes run 1, 8, 15 and so on. Single bytes cut inside each tag name, string and operator, so
    // whatever the writer needs to recognise them must be kept between writes.
    for (size_t n = 1; n < page.size(); n += 7) {
        ScriptConn c;
        c.request = &req;
        EXPECT_TRUE(StartSourceView(c));
        for (size_t i = 0; i < page.size(); i += n)
            (void)ChainWrite(c, page.data() + i, static_cast<int>(std::min(n, page.size() - i))); // checked
        (void)ChainFlush(c);                                                                      // checked
        EXPECT_EQ(c.written.substr(c.written.find("<pre class=head>\r\n") + 18), whole) << "pieces of " << n;
    }
}

TEST_F(SourceView, LongLinesBreakAtTheirNextBlank) {
    // Thirty words make 150 bytes with blanks at 4, 9, 14 and so on. One break at 84 leaves 65,
    // too few for a second.
    std::string line;
    for (int i = 0; i < 30; ++i)
        line += "word ";
    std::string out = View(line);
    size_t br = out.find(" \r\n");
    ASSERT_NE(br, std::string::npos);
    EXPECT_EQ(br, 84u); // the first blank after column 80
    // The blank itself is kept and only the line end after it is added, so dropping those two
    // bytes must give the input back.
    EXPECT_EQ(out.substr(0, br) + " " + out.substr(br + 3), line);
}

TEST_F(SourceView, MarkupIsWrittenAsItStandsAndChoosesTheEscaping) {
    EXPECT_TRUE(StartSourceView(conn));
    // The last argument sets how later text is treated: after 0 the <b> is only escaped, after 1
    // it is coloured as well. The markup itself passes unescaped both times.
    EXPECT_GT(SourceMarkup(conn, "</pre>\r\n<hr><pre>\r\n", 0), 0);
    (void)ChainWrite(conn, "<b>", 3); // checked
    EXPECT_GT(SourceMarkup(conn, "<i>mark</i>", 1), 0);
    (void)ChainWrite(conn, "<b>", 3); // checked
    (void)ChainEnd(conn);             // checked
    (void)ChainFlush(conn);           // checked
    std::string out = conn.written.substr(conn.written.find("<pre class=head>\r\n") + 18);
    EXPECT_EQ(out,
              "</pre>\r\n<hr><pre>\r\n&lt;b&gt;<i>mark</i><b class=t>&lt;b&gt;</b></pre></body></html>\r\n");
    EXPECT_EQ(FindStage(conn.chain, StageKind::SourceStage), nullptr);

    // On a conn without the viewer the call returns 0 and writes nothing.
    ScriptConn plain;
    EXPECT_EQ(SourceMarkup(plain, "x", 1), 0);
    EXPECT_TRUE(plain.written.empty());
}

TEST_F(SourceView, CloseEndsThePageOnce) {
    EXPECT_TRUE(StartSourceView(conn));
    (void)ChainWrite(conn, "x", 1); // checked
    (void)ChainClose(conn);         // checked
    (void)ChainEnd(conn);           // checked
    std::string end = "</pre></body></html>\r\n";
    EXPECT_EQ(conn.written.substr(conn.written.size() - end.size() - 1), "x" + end);
    // First and last occurrence coincide, so the end after the close did not add a second page
    // end.
    EXPECT_EQ(conn.written.find(end), conn.written.rfind(end));
}

TEST_F(SourceView, WriteFailureBelowIsReturnedAtOnce) {
    EXPECT_TRUE(StartSourceView(conn));
    conn.write_fails = true;
    // Large enough not to be held in the output buffer. A few bytes would be accepted and fail
    // only at the flush.
    std::string big(3000, 'a');
    EXPECT_LT(ChainWrite(conn, big.data(), static_cast<int>(big.size())), 0);
}

TEST(PostLog, FormFieldsOnePerLine) {
    test::LogCapture log({3});
    ScriptConn c;
    ASSERT_EQ(AddPostLog(c), 1);
    // The first write below takes ten bytes, "name=Jo&te", so the second field is joined from two
    // writes. The last field has no & after it and stays pending.
    std::string form = "name=Jo&text=two\r\nlines&" + std::string(90, 'x');
    EXPECT_EQ(ChainWrite(c, form.data(), 10), 10);
    EXPECT_EQ(ChainWrite(c, form.data() + 10, static_cast<int>(form.size()) - 10),
              static_cast<int>(form.size()) - 10);
    char b[4];
    (void)ChainRead(c, b, sizeof b); // checked: a read logs the pending line
    RemovePostLog(c);
    EXPECT_EQ(c.chain, c.base);
    (void)ChainFlush(c); // checked
    EXPECT_EQ(c.written, form);
    // The & and the line feed end a line, and the carriage return becomes a blank. The field of 90
    // characters is logged as 80 and then the other 10, indented by four blanks.
    std::vector<std::string> want = {"wname=Jo", "wtext=two ", "wlines", "w" + std::string(80, 'x'),
                                     "w    " + std::string(10, 'x')};
    auto lines = log.Lines();
    std::vector<std::string> got;
    for (const auto& l : lines)
        if (l[0] == 'w') got.push_back(l);
    EXPECT_EQ(got, want);
}

TEST(PostLog, PasswordLikeValuesAreHidden) {
    test::LogCapture log({3});
    ScriptConn c;
    ASSERT_EQ(AddPostLog(c), 1);
    // The name alone decides, in any case: "passage" is hidden because it contains "pass", while
    // "note" is shown although its value is "pass".
    std::string form = "user=jo&Password=hunter2&new_pwd=x&csrf_token=abc&passage=a+b&note=pass";
    (void)ChainWrite(c, form.data(), static_cast<int>(form.size())); // checked
    // No read comes before the removal, so the last field, which nothing terminates, must not be
    // lost when the stage goes.
    RemovePostLog(c);
    (void)ChainFlush(c);        // checked
    EXPECT_EQ(c.written, form); // what goes to the server is untouched
    for (const char* line : {"wuser=jo", "wPassword=(hidden)", "wnew_pwd=(hidden)", "wcsrf_token=(hidden)",
                             "wpassage=(hidden)", "wnote=pass"})
        EXPECT_TRUE(log.Has(line)) << line << "\n" << log.All();
    // Searches the whole log, so the value may not turn up in any other line either.
    EXPECT_EQ(log.All().find("hunter2"), std::string::npos);
}

TEST(PostLog, OnlyWhenItsCategoryIsOn) {
    // The two tests above turn on category 3, which is left out here. Without it no stage is
    // pushed and posted data takes its usual way.
    test::LogCapture log({1, 2});
    ScriptConn c;
    EXPECT_EQ(AddPostLog(c), 0);
    EXPECT_EQ(c.chain, c.base);
}

} // namespace
} // namespace sievo
