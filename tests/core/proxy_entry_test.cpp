#include "core/proxy_entry.h"

#include <gtest/gtest.h>

namespace sievo {
namespace {

// What one proxy of a chain must hold after parsing; tunnel stands for the ":C" suffix.
struct Hop {
    const char* host;
    int port;
    bool tunnel;
    const char* prefix;
};

// The chain lists the proxies in the order of the text. The comment belongs to the whole entry and
// keeps its leading blanks, and written is the form the formatter gives back.
struct ParseCase {
    const char* text;
    std::vector<Hop> chain;
    const char* comment;
    const char* written;
};

TEST(ParseProxyEntry, TextForms) {
    const ParseCase cases[] = {
        {"proxy.example", {{"proxy.example", 8080, false, ""}}, "", "proxy.example:8080"},
        {"  HTTP://Proxy:3128", {{"Proxy", 3128, false, ""}}, "", "Proxy:3128"},
        {"gw/cgi/nph-proxy", {{"gw", 80, false, "/cgi/nph-proxy"}}, "", "gw:80/cgi/nph-proxy "},
        {"a:1->b:2", {{"a", 1, false, ""}, {"b", 2, false, ""}}, "", "a:1->b:2"},
        {"a:1:C->b:2", {{"a", 1, true, ""}, {"b", 2, false, ""}}, "", "a:1:C->b:2"},
        {"a:1/pre->b:2 office",
         {{"a", 1, false, "/pre"}, {"b", 2, false, ""}},
         " office",
         "a:1/pre->b:2 office"},
        {"a:1->b:2/x  two blanks",
         {{"a", 1, false, ""}, {"b", 2, false, "/x"}},
         "  two blanks",
         "a:1->b:2/x  two blanks"},
        {"h:8000 my proxy \t\xE9\r\n", {{"h", 8000, false, ""}}, " my proxy", "h:8000 my proxy"},
        {"h:8000:C", {{"h", 8000, true, ""}}, "", "h:8000:C"},
        {"h:C", {{"h", 8080, true, ""}}, "", "h:8080:C"},
        {"h:8000 -> not a hop", {{"h", 8000, false, ""}}, " -> not a hop", "h:8000 -> not a hop"},
        {"10.0.0.1:80\xE9", {{"10.0.0.1", 80, false, ""}}, "", "10.0.0.1:80"},
        {"[::1]:3128", {{"[::1]", 3128, false, ""}}, "", "[::1]:3128"},
        {"http://[2001:DB8::7]", {{"[2001:DB8::7]", 8080, false, ""}}, "", "[2001:DB8::7]:8080"},
        {"[::1]/cgi->[fe80::1]:3128:C v6 lab",
         {{"[::1]", 80, false, "/cgi"}, {"[fe80::1]", 3128, true, ""}},
         " v6 lab",
         "[::1]:80/cgi->[fe80::1]:3128:C v6 lab"},
        {"a:1:C->[::ffff:10.0.0.1]:2",
         {{"a", 1, true, ""}, {"[::ffff:10.0.0.1]", 2, false, ""}},
         "",
         "a:1:C->[::ffff:10.0.0.1]:2"},
    };
    for (const ParseCase& c : cases) {
        ProxyEntry e;
        ASSERT_EQ(ParseProxyEntry(c.text, &e), 1) << c.text;
        const ProxyEntry* p = &e;
        for (const Hop& h : c.chain) {
            ASSERT_NE(p, nullptr) << c.text;
            EXPECT_EQ(p->host, h.host) << c.text;
            EXPECT_EQ(p->port, h.port) << c.text;
            EXPECT_EQ(p->Has(ProxyMarks::Tunnel), h.tunnel) << c.text;
            EXPECT_EQ(p->url_prefix, h.prefix) << c.text;
            p = p->next_hop.get();
        }
        EXPECT_EQ(p, nullptr) << c.text;
        EXPECT_EQ(e.comment, c.comment) << c.text;
        std::string written = FormatProxyEntry(e);
        EXPECT_EQ(written, c.written) << c.text;

        // What was written reads back to the same text.
        ProxyEntry again;
        ASSERT_EQ(ParseProxyEntry(written, &again), 1) << written;
        EXPECT_EQ(FormatProxyEntry(again), written);
        EXPECT_TRUE(ProxyEntryEqual(e, again)) << written;
    }
}

TEST(ParseProxyEntry, RefusesMalformedEntries) {
    const char* bad[] = {
        "",
        "   ",
        ":8080",
        "/prefix",
        "->b:2",
        "a:1->",
        "a:0",
        "a:65536",
        "a:99999999999999999999",
        "a:1->b:2->A:1", // back to the first proxy
        "a:1->a:1",
        "\xE9host:80",
        ">b:2",  // a file would read these back as the current proxy "b",
        "[h:80", // a section,
        "#h:80", // and comments
        ";h:80",
        "[::zz]:3128", // brackets that hold no IPv6 address
        "[::1:3128",
        "[]:3128",
        "[10.0.0.1]:3128",
        "[fe80::1%eth0]:3128",
        "a:1->[::1",
    };
    for (const char* text : bad) {
        ProxyEntry e;
        EXPECT_EQ(ParseProxyEntry(text, &e), 0) << text;
        EXPECT_TRUE(e.host.empty()) << text;
        EXPECT_EQ(ParseProxyEntry(text), nullptr) << text;
    }

    std::string chain = "h0:1";
    for (int i = 1; i < MaxProxyChain; ++i)
        chain += "->h" + std::to_string(i) + ":1";
    EXPECT_NE(ParseProxyEntry(chain), nullptr);
    chain += "->last:1";
    EXPECT_EQ(ParseProxyEntry(chain), nullptr);
}

TEST(ParseProxyEntry, ReparseReplacesOldContents) {
    ProxyEntry e;
    // This entry sets the tunnel mark, a prefix, a second hop and a comment, and the second parse
    // must clear them all.
    ASSERT_EQ(ParseProxyEntry("a:1:C/pre->b:2 note", &e), 1);
    ASSERT_EQ(ParseProxyEntry("c:3", &e), 1);
    EXPECT_EQ(FormatProxyEntry(e), "c:3");
    EXPECT_FALSE(e.Has(ProxyMarks::Tunnel));
}

TEST(ProxyEntryEqual, Rules) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Case is ignored in host and prefix, and the comment does not count. Port, tunnel mark,
    // prefix and the whole chain do.
    const Case cases[] = {
        {"Proxy:80", "proxy:80 other comment", true},
        {"proxy:80/Pre", "proxy:80/pre", true},
        {"proxy:80", "proxy:81", false},
        {"proxy:80", "proxy:80:C", false},
        {"proxy:80/pre", "proxy:80", false},
        {"a:1->b:2", "a:1->B:2", true},
        {"a:1->b:2", "a:1->b:3", false},
        {"a:1->b:2", "a:1", false}, // a chain and its first proxy alone are different proxies
        {"a:1", "a:1->b:2", false},
    };
    for (const Case& c : cases) {
        auto a = ParseProxyEntry(c.a);
        auto b = ParseProxyEntry(c.b);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(ProxyEntryEqual(*a, *b), c.equal) << c.a << " / " << c.b;
    }
    auto a = ParseProxyEntry("a:1");
    auto b = ParseProxyEntry("a:1");
    b->Mark(ProxyMarks::Deleted);
    EXPECT_FALSE(ProxyEntryEqual(*a, *b));
    // A deleted entry equals nothing, not even itself.
    EXPECT_FALSE(ProxyEntryEqual(*b, *b));
}

} // namespace
} // namespace sievo
