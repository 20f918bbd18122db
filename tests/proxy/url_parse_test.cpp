// Request line parsing, URL commands, rewrites and the extension test.

#include "core/app_state.h"
#include "core/header_node.h"
#include "core/request_info.h"
#include "core/session.h"
#include "core/settings_flags.h"
#include "proxy/url_commands.h"
#include "proxy/url_parse.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace sievo {
namespace {

// Feeds request lines and URLs to the parser, the command reader and the rewriter, then checks the
// parts, flags, headers and log lines that result. The fixture's Parse copies a line into its
// Session, runs the parser and returns a snapshot as strings, so tables can compare plain text.
// Some outcomes hang on globals, which the fixture sets before a test and partly clears after it.
// A rewrite needs a request that was already parsed, so those tests parse first and then look at
// the session itself.
struct Parsed {
    int ok;
    std::string url, host, path, query, fragment;
    int port, major, minor;
    uint16_t flags;
};

std::string Part(const char* p, int n) {
    return p ? std::string(p, size_t(n)) : std::string();
}

class ParseTest : public ::testing::Test {
protected:
    void SetUp() override {
        SettingsFlags = 0;
        gApp.UCPrefix.clear();
        // The localhost rows depend on this value: localhost:8080 names the proxy itself and
        // yields LocalFile with port 0, while localhost:8081 stays an ordinary host with port
        // 8081.
        Port = 8080;
    }
    void TearDown() override {
        // The plain TEST cases further down do not use this fixture, yet RewriteHost has a row
        // with a URL command in it. It would fail if a no-command setting or a prefix stayed
        // behind in the globals.
        SettingsFlags = 0;
        gApp.UCPrefix.clear();
    }
    // Returns copies, so a result stays valid after the next call overwrites the session. Neither
    // s.req.flags nor s.client is reset here; a test that parses several lines and checks for
    // absent flags has to clear them itself.
    Parsed Parse(const std::string& line) {
        std::snprintf(s.line, sizeof s.line, "%s", line.c_str());
        Parsed p{};
        p.ok = ParseRequestLine(s);
        const RequestInfo& r = s.req;
        // Unlike the other parts, the URL is read up to its terminating zero. The null check is
        // needed because building a std::string from a null pointer is undefined.
        p.url = r.url ? std::string(r.url) : "";
        p.host = Part(r.host, r.host_len);
        p.path = Part(r.path, r.path_len);
        p.query = Part(r.query, r.query_len);
        p.fragment = Part(r.fragment, r.fragment_len);
        p.port = r.port;
        p.major = r.http_major;
        p.minor = r.http_minor;
        p.flags = r.flags;
        return p;
    }
    // GoogleTest builds a new fixture object for each test, so the session starts fresh per test
    // but is shared by the Parse calls within one.
    Session s;
};

// Expected parts for one request line. Port 0 goes with the rows that the proxy serves itself, as
// a local file or an info page.
struct LineCase {
    const char* line;
    const char* url;
    const char* host;
    int port;
    const char* path;
    const char* query;
    const char* fragment;
    int major, minor;
    uint16_t flags; // all of these must be set
};

// Some rows pin down less obvious cuts. User and password vanish from an http URL but the user
// stays in an ftp one; a "#" after a query stays in the query, so "?x=1#frag" leaves the fragment
// empty; a CONNECT target becomes an https URL with path "/"; and a line without an HTTP version
// counts as 0.9.
TEST_F(ParseTest, CutsRequestLinesIntoTheirParts) {
    const LineCase cases[] = {
        {"GET http://example.org HTTP/1.1\r\n", "http://example.org/", "example.org", 80, "/", "", "", 1, 1,
         0},
        {"GET http://user:pw@example.org/x HTTP/1.0\r\n", "http://example.org/x", "example.org", 80, "/x", "",
         "", 1, 0, 0},
        {"GET ftp://user@files.example.org/pub HTTP/1.0\r\n", "ftp://user@files.example.org/pub",
         "files.example.org", 80, "/pub", "", "", 1, 0, 0},
        {"GET https://Example.org:8443/a/b?x=1#frag HTTP/1.1\r\n", "https://Example.org:8443/a/b?x=1#frag",
         "Example.org", 8443, "/a/b", "?x=1#frag", "", 1, 1, ReqFlags::Https},
        {"GET http://example.org/page#top HTTP/1.1\r\n", "http://example.org/page#top", "example.org", 80,
         "/page", "", "#top", 1, 1, 0},
        {"CONNECT www.example.org:443 HTTP/1.1\r\n", "https://www.example.org:443/", "www.example.org", 443,
         "/", "", "", 1, 1, ReqFlags::Https},
        {"GET http://example.org/a b", "http://example.org/a", "example.org", 80, "/a", "", "", 0, 9, 0},
        {"GET http://example.org/whole\r\n", "http://example.org/whole", "example.org", 80, "/whole", "", "",
         0, 9, 0},
        {"GET /index.html HTTP/1.1\r\n", "/index.html", "", 0, "/index.html", "", "", 1, 1,
         ReqFlags::LocalFile | ReqFlags::HtmlFolder},
        {"GET http://SIEVOMAT.invalid/ProxyLogo.jpg HTTP/1.1\r\n", "http://SIEVOMAT.invalid/ProxyLogo.jpg",
         "SIEVOMAT.invalid", 0, "/ProxyLogo.jpg", "", "", 1, 1, ReqFlags::LocalFile | ReqFlags::HtmlFolder},
        {"GET http://sievomat.invalid/.pinfo/urls/ HTTP/1.1\r\n", "http://sievomat.invalid/.pinfo/urls/",
         "sievomat.invalid", 0, "/.pinfo/urls/", "", "", 1, 1, ReqFlags::InfoPage},
        {"GET http://localhost:8080/x HTTP/1.1\r\n", "http://localhost:8080/x", "localhost", 0, "/x", "", "",
         1, 1, ReqFlags::LocalFile},
        {"GET http://localhost:8081/x HTTP/1.1\r\n", "http://localhost:8081/x", "localhost", 8081, "/x", "",
         "", 1, 1, 0},
        {"GET http://[::1]:8080/x HTTP/1.1\r\n", "http://[::1]:8080/x", "[::1]", 8080, "/x", "", "", 1, 1, 0},
        {"GET http://[2001:db8::7] HTTP/1.1\r\n", "http://[2001:db8::7]/", "[2001:db8::7]", 80, "/", "", "",
         1, 1, 0},
        {"CONNECT [::1]:8443 HTTP/1.1\r\n", "https://[::1]:8443/", "[::1]", 8443, "/", "", "", 1, 1,
         ReqFlags::Https},
        // Left whole for the resolver to refuse with its own 400.
        {"GET http://[fe80::1%25eth0]:81/ HTTP/1.1\r\n", "http://[fe80::1%25eth0]:81/", "[fe80::1%25eth0]",
         81, "/", "", "", 1, 1, 0},
        {"GET http://example.org:99999/ HTTP/1.1\r\n", "http://example.org:99999/", "example.org",
         99999 & 0xFFFF, "/", "", "", 1, 1, 0},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        Parsed p = Parse(c.line);
        // A failed ASSERT leaves the whole test, so later rows do not run; the trace above names
        // the row that stopped it.
        ASSERT_EQ(p.ok, 1);
        EXPECT_EQ(p.url, c.url);
        EXPECT_EQ(p.host, c.host);
        EXPECT_EQ(p.port, c.port);
        EXPECT_EQ(p.path, c.path);
        EXPECT_EQ(p.query, c.query);
        EXPECT_EQ(p.fragment, c.fragment);
        EXPECT_EQ(p.major, c.major);
        EXPECT_EQ(p.minor, c.minor);
        // Only the bits named in the row are demanded. Extra bits pass, and a row with 0 asks for
        // nothing here.
        EXPECT_EQ(p.flags & c.flags, c.flags);
        EXPECT_FALSE(p.flags & ReqFlags::BadRequest);
    }
}

// The pseudo host must match the whole host name. Here it is only the beginning of a longer one,
// so the request keeps the normal port 80 instead of 0.
TEST_F(ParseTest, LocalPseudoHostIsNotTakenForOtherHosts) {
    Parsed p = Parse("GET http://sievomat.invalid.example.org/ HTTP/1.1\r\n");
    ASSERT_EQ(p.ok, 1);
    EXPECT_FALSE(p.flags & (ReqFlags::LocalFile | ReqFlags::HtmlFolder));
    EXPECT_EQ(p.port, 80);
}

TEST_F(ParseTest, RefusesLinesItCannotCut) {
    // Each line breaks at a different place: no URL, no scheme, an empty scheme, an empty host,
    // and a version without its minor number.
    for (const char* line : {"GARBAGE\r\n", "GET noscheme/x HTTP/1.1\r\n", "GET :/x HTTP/1.1\r\n",
                             "GET http:// HTTP/1.1\r\n", "GET http://h/x HTTP/1\r\n"}) {
        SCOPED_TRACE(line);
        Parsed p = Parse(line);
        EXPECT_EQ(p.ok, 0);
        EXPECT_TRUE(p.flags & ReqFlags::BadRequest);
    }
}

TEST_F(ParseTest, IllegalPortsAreRefusedWithAWarning) {
    test::LogCapture log;
    for (int port : {21, 23, 25, 109, 110}) {
        Parsed p = Parse("GET http://mail.example.org:" + std::to_string(port) + "/ HTTP/1.1\r\n");
        EXPECT_EQ(p.ok, 0);
        // The refused port is not left in the request, though the warning still quotes it.
        EXPECT_EQ(p.port, 0);
        EXPECT_TRUE(p.flags & ReqFlags::BadRequest);
        EXPECT_TRUE(log.Has("RWARNING: Illegal port [" + std::to_string(port) + "] in URL!"));
    }
    // Port 26 lies right beside a refused one, which shows that single ports are refused and not a
    // range around them.
    EXPECT_EQ(Parse("GET http://example.org:26/ HTTP/1.1\r\n").ok, 1);
}

TEST_F(ParseTest, OverlongConnectTargetsAndPathsAreRefused) {
    EXPECT_EQ(Parse("CONNECT " + std::string(800, 'h') + ":443 HTTP/1.1\r\n").ok, 0);
    // The "/" that a URL without a path gets may not lie beyond 2048 bytes.
    EXPECT_EQ(Parse("GET http://" + std::string(2100, 'h') + " HTTP/1.1\r\n").ok, 0);
    EXPECT_EQ(Parse("GET http://" + std::string(2000, 'h') + " HTTP/1.1\r\n").ok, 1);
}

// The absent mask catches a command that sets too much: bweb must set NoWebFilter without also
// setting NoHeadersIn.
struct CommandCase {
    const char* line;
    const char* url; // after the commands
    uint16_t flags;  // all set
    uint16_t absent; // none set
};

TEST_F(ParseTest, UrlCommandsSetFlagsAndLeaveTheUrl) {
    const uint16_t kRw = ReqFlags::Rewritten;
    const CommandCase cases[] = {
        {"GET http://bypass..example.org/x HTTP/1.1\r\n", "http://example.org/x", ReqFlags::Bypass | kRw, 0},
        {"GET http://bypass..src..example.org/ HTTP/1.1\r\n", "http://example.org/",
         ReqFlags::Bypass | ReqFlags::ViewSource | kRw, 0},
        {"GET http://bweb..example.org/ HTTP/1.1\r\n", "http://example.org/", ReqFlags::NoWebFilter | kRw,
         ReqFlags::NoHeadersIn},
        {"GET http://bin//example.org/ HTTP/1.1\r\n", "http://example.org/", ReqFlags::NoHeadersIn | kRw, 0},
        {"GET http://bout:///example.org/ HTTP/1.1\r\n", "http://example.org/", ReqFlags::NoHeadersOut | kRw,
         0},
        {"GET http://dbug..example.org/ HTTP/1.1\r\n", "http://example.org/",
         ReqFlags::ViewSource | ReqFlags::Highlight | kRw, 0},
        {"GET http://https..example.org/s HTTP/1.1\r\n", "https://example.org/s", ReqFlags::Https | kRw, 0},
        {"GET https://http://example.org/s HTTP/1.1\r\n", "http://example.org/s", kRw, ReqFlags::Https},
        // Not commands: unknown word, capital letters, a single dot, one slash.
        {"GET http://bypassx..example.org/ HTTP/1.1\r\n", "http://bypassx..example.org/", 0, kRw},
        {"GET http://Bypass..example.org/ HTTP/1.1\r\n", "http://Bypass..example.org/", 0, kRw},
        {"GET http://bypass.example.org/ HTTP/1.1\r\n", "http://bypass.example.org/", 0, kRw},
        {"GET http://src:/example.org/ HTTP/1.1\r\n", "http://src:/example.org/", 0, kRw},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.line);
        // The session is reused, so bits from the row before could otherwise satisfy this row's
        // flags or trip its absent mask.
        s.req.flags = 0;
        Parsed p = Parse(c.line);
        ASSERT_EQ(p.ok, 1);
        EXPECT_EQ(p.url, c.url);
        EXPECT_EQ(p.flags & c.flags, c.flags);
        EXPECT_EQ(p.flags & c.absent, 0);
    }
}

TEST_F(ParseTest, NoCmdUrlTurnsCommandsIntoHostNames) {
    SettingsFlags = kSfNoCmdURL;
    Parsed p = Parse("GET http://bypass..example.org/ HTTP/1.1\r\n");
    ASSERT_EQ(p.ok, 1);
    EXPECT_EQ(p.host, "bypass..example.org");
    EXPECT_FALSE(p.flags & ReqFlags::Bypass);
}

TEST_F(ParseTest, CommandsAreNotParsedInARewrittenLine) {
    // The parser reads this mark from the session, so it must be set before Parse. Without it the
    // same host would lose its "bypass.." as in the command table.
    s.client.Set(ConnFlags::LineRewritten);
    Parsed p = Parse("GET http://bypass..example.org/ HTTP/1.1\r\n");
    EXPECT_EQ(p.host, "bypass..example.org");
}

// The prefix matches in either case ("SV." for "sv."), while command words themselves do not. In
// the last row https is taken without a prefix, then "bypass.." lacks one and remains in the host
// name.
TEST_F(ParseTest, PrefixGuardsTheCommandsThatNeedIt) {
    gApp.UCPrefix = "sv.";
    struct {
        const char* line;
        const char* url;
        bool bypass;
    } cases[] = {
        {"GET http://SV.bypass..example.org/ HTTP/1.1\r\n", "http://example.org/", true},
        {"GET http://bypass..example.org/ HTTP/1.1\r\n", "http://bypass..example.org/", false},
        // The prefix without a command stays part of the host name.
        {"GET http://sv.example.org/ HTTP/1.1\r\n", "http://sv.example.org/", false},
        // https needs no prefix; a command after it still does.
        {"GET http://https..bypass..example.org/ HTTP/1.1\r\n", "https://bypass..example.org/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        s.req.flags = 0;
        Parsed p = Parse(c.line);
        ASSERT_EQ(p.ok, 1);
        EXPECT_EQ(p.url, c.url);
        EXPECT_EQ((p.flags & ReqFlags::Bypass) == ReqFlags::Bypass, c.bypass);
    }
}

TEST_F(ParseTest, FileCommandTakesThePathThatFollows) {
    struct {
        const char* line;
        const char* path;
    } cases[] = {
        {"GET http://file//etc/hosts HTTP/1.1\r\n", "etc/hosts"},
        {"GET http://file:///etc/hosts HTTP/1.1\r\n", "etc/hosts"},
        {"GET http://file:////server/share/x HTTP/1.1\r\n", "//server/share/x"},
        {"GET file:///tmp/a.txt HTTP/1.1\r\n", "tmp/a.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        s.req.flags = 0;
        Parsed p = Parse(c.line);
        ASSERT_EQ(p.ok, 1);
        EXPECT_TRUE(p.flags & ReqFlags::LocalFile);
        EXPECT_FALSE(p.flags & ReqFlags::HtmlFolder);
        EXPECT_EQ(p.port, 0);
        EXPECT_EQ(p.path, c.path);
    }
}

// A result of 0 does not by itself mean a malformed line; BadRequest tells the two cases apart.
TEST_F(ParseTest, LoadCommandAnswersTheRequestItself) {
    Parsed p = Parse("GET http://load//settings.cfg HTTP/1.1\r\n");
    EXPECT_EQ(p.ok, 0);
    EXPECT_FALSE(p.flags & ReqFlags::BadRequest);
}

// The result is the position in the list counted from 1, and 0 means no match. Case is ignored,
// the query is not searched, and a dot in an earlier path segment does not count.
TEST(ExtensionIn, FindsTheLastSegmentsExtension) {
    Session s;
    auto Ext = [&](const char* url) {
        std::snprintf(s.line, sizeof s.line, "GET %s HTTP/1.1\r\n", url);
        // EXPECT is required here, since ASSERT macros return without a value and this lambda
        // returns one.
        EXPECT_EQ(ParseRequestLine(s), 1);
        return ExtensionIn(s.req, {"gif", "class", "jpeg", "js"});
    };
    EXPECT_EQ(Ext("http://h/applet/Main.class"), 2);
    EXPECT_EQ(Ext("http://h/a/PHOTO.JPEG"), 3);
    EXPECT_EQ(Ext("http://h/a/x.gif?y=1.png"), 1);
    EXPECT_EQ(Ext("http://h/a.gif/readme"), 0);
    EXPECT_EQ(Ext("http://h/a/x.j"), 0);      // one character
    EXPECT_EQ(Ext("http://h/a/x.jsonld"), 0); // six characters
    EXPECT_EQ(Ext("http://h/a/.gif"), 1);
}

// Gives the rewrite tests their own suite name while keeping the fixture's setup, session and
// Parse.
class RewriteTest : public ParseTest {};

TEST_F(RewriteTest, RewritesOnceAndKeepsMethodAndVersion) {
    ASSERT_EQ(Parse("POST http://old.example.org/form HTTP/1.0\r\n").ok, 1);
    ASSERT_EQ(RewriteRequest(s, "http://new.example.org:81/done?q", false), 1);
    EXPECT_STREQ(s.req.url, "http://new.example.org:81/done?q");
    EXPECT_EQ(std::string(s.req.method, s.req.method_len), "POST");
    EXPECT_EQ(s.req.http_minor, 0);
    EXPECT_EQ(s.req.port, 81);
    EXPECT_TRUE(s.req.Has(ReqFlags::Rewritten));
    EXPECT_TRUE(s.client.Has(ConnFlags::Redirected | ConnFlags::LineRewritten));
    EXPECT_FALSE(s.client.Has(ConnFlags::JumpReply));
    // The Host header follows the new URL; a request line is rewritten only once.
    ASSERT_NE(HeaderFind(s.client.headers, "Host"), nullptr);
    EXPECT_STREQ(HeaderFind(s.client.headers, "Host")->value.c_str(), "new.example.org:81");
    EXPECT_EQ(RewriteRequest(s, "http://third.example.org/", false), 0);
    EXPECT_STREQ(s.req.url, "http://new.example.org:81/done?q");
}

TEST(RewriteHost, CarriesThePortOnlyWhenItIsNotTheSchemes) {
    const struct {
        const char* url;
        const char* host;
    } cases[] = {
        {"http://a.example.org:8080/x", "a.example.org:8080"},
        {"http://a.example.org:80/x", "a.example.org"},
        {"http://a.example.org/x", "a.example.org"},
        {"https://a.example.org:443/x", "a.example.org"},
        {"https://a.example.org:8443/x", "a.example.org:8443"},
        {"http://bypass..a.example.org:81/x", "a.example.org:81"},
    };
    for (const auto& c : cases) {
        // A request line can be rewritten only once, so a session shared between rows would fail
        // from the second row on. The old URL's port 9 would show up in the Host value if it were
        // carried over.
        Session s;
        std::snprintf(s.line, sizeof s.line, "GET http://old.example.org:9/ HTTP/1.1\r\n");
        ASSERT_EQ(ParseRequestLine(s), 1);
        ASSERT_EQ(RewriteRequest(s, c.url, false), 1) << c.url;
        ASSERT_NE(HeaderFind(s.client.headers, "Host"), nullptr) << c.url;
        EXPECT_STREQ(HeaderFind(s.client.headers, "Host")->value.c_str(), c.host) << c.url;
    }
}

// With true as the last argument "bypass.." stays in the host name; with false, as in the last row
// of the Host table, it is stripped as a command.
TEST_F(RewriteTest, JumpMarksTheReplyAndSkipsCommands) {
    ASSERT_EQ(Parse("GET http://a.example.org/ HTTP/1.1\r\n").ok, 1);
    ASSERT_EQ(RewriteRequest(s, "http://bypass..b.example.org/", true), 1);
    EXPECT_TRUE(s.client.Has(ConnFlags::JumpReply));
    EXPECT_STREQ(s.req.url, "http://bypass..b.example.org/");
}

// The new URL is refused for its port, and the old URL, query and port must all still be readable
// afterwards.
TEST_F(RewriteTest, AFailedRewriteLeavesTheRequestAsItWas) {
    test::LogCapture log;
    ASSERT_EQ(Parse("GET http://a.example.org/x?y HTTP/1.1\r\n").ok, 1);
    EXPECT_EQ(RewriteRequest(s, "http://a.example.org:25/", false), 0);
    EXPECT_STREQ(s.req.url, "http://a.example.org/x?y");
    EXPECT_EQ(std::string(s.req.query, s.req.query_len), "?y");
    EXPECT_EQ(s.req.port, 80);
    // Zero also means that LineRewritten was not left set, which the later rewrite depends on.
    EXPECT_EQ(s.client.flags, 0u);
    // And a later rewrite is still possible.
    EXPECT_EQ(RewriteRequest(s, "http://b.example.org/", false), 1);
}

// On a match the cursor moves past the word and its separator; otherwise it stays put, as "src.h"
// and "src:/h" show. "..h" has a separator but no word, so it is no command.
TEST(UrlCommand, SeparatorsAndWords) {
    RequestInfo r;
    std::strcpy(r.line, "GET http://x/ HTTP/1.1");
    r.url = r.line + 4;
    r.scheme_len = 5;
    struct {
        const char* text;
        int code;
        const char* rest;
    } cases[] = {
        {"src..h/", kCmdSrc, "h/"},         {"src://h/", kCmdSrc, "h/"},
        {"src:///h/", kCmdSrc, "h/"},       {"file:////srv/x", kCmdFile, "//srv/x"},
        {"load//a.cfg", kCmdLoad, "a.cfg"}, {"http..h", kCmdHttp, "h"},
        {"src.h", kCmdNone, "src.h"},       {"src:/h", kCmdNone, "src:/h"},
        {"..h", kCmdNone, "..h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The cursor is a plain char pointer, so it needs a writable copy that outlives both
        // checks.
        std::string text = c.text;
        char* cursor = text.data();
        EXPECT_EQ(ParseUrlCommand(cursor, r), c.code);
        EXPECT_STREQ(cursor, c.rest);
    }
}

} // namespace
} // namespace sievo
