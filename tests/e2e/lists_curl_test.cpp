// curl through the real program to nginx: a URL filter that consults generated blocklists
// kills listed requests, a changed list is read again after an idle moment, gzip pages arrive
// decoded, and the src URL command shows a page's coloured source.

#include "support/curl.h"
#include "support/nginx_origin.h"
#include "support/proxy_process.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace sievo {
namespace {

using test::Curl;
using test::Fetched;
using test::HasHeader;
using test::NginxOrigin;
using test::ProxyProcess;
using test::RunTool;
using test::Slurp;
using test::TempDir;

// A few thousand patterns of the kinds real lists hold: hosts of several lengths behind
// wildcards, URL prefixes with paths, optional host prefixes, exclusions. Returns the list
// text and a listed host name for every tenth entry.
std::string GeneratedList(int entries, std::vector<std::string>* listed) {
    std::mt19937 rng(2024);
    auto word = [&](int lo, int hi) {
        std::string w;
        for (int i = lo + int(rng() % (hi - lo + 1)); i > 0; --i)
            w += char('a' + rng() % 26);
        return w;
    };
    const char* tlds[] = {"invalid", "example.invalid", "ads.invalid"};
    std::string text = "# generated blocklist\n# hosts and URLs\n";
    for (int i = 0; i < entries; ++i) {
        std::string host = word(3, 16) + "." + tlds[rng() % 3];
        int kind = int(rng() % 5);
        switch (kind) {
        case 0:
            text += "[^/:]++" + host + "/\n";
            break;
        case 1:
            text += "*." + host + "/\n";
            break;
        case 2:
            text += "(www.|cdn.|)" + host + "/\n";
            break;
        case 3:
            text += host + "/" + word(2, 8) + "/\n";
            break;
        case 4:
            text += "[^/:]++" + host + "/\n~[^/:]++" + host + "/allowed/\n";
            break;
        }
        if (i % 10 == 0 && kind != 3) listed->push_back("www." + host);
    }
    return text;
}

void TouchLater(const std::string& path) {
    timespec t[2];
    t[0].tv_sec = t[1].tv_sec = std::time(nullptr) + 10;
    t[0].tv_nsec = t[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), t, 0);
}

class ListsCurl : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(test::CurlPath().empty()) << "curl is needed";
        ASSERT_TRUE(origin.ready()) << origin.error();
        port = std::to_string(origin.port());
    }
    void TearDown() override {
        if (!proxy) return;
        EXPECT_TRUE(proxy->StoppedCleanly());
    }
    // The program with a URL filter that kills what the two lists name. The filter section
    // comes first: compiling its $LST names the lists before [Blocklists] loads them.
    void StartWithLists(const std::string& hosts, const std::string& junk) {
        hosts_file = lists.Write("hosts.txt", hosts);
        junk_file = lists.Write("junk.txt", "# junkbuster list\n" + junk);
        proxy = std::make_unique<ProxyProcess>(
            "[Global]\nEnable = TRUE\nFilterHTML = TRUE\nFilterHeadersOut = TRUE\nFilterHeadersIn = TRUE\n\n"
            "[HTTP headers]\nIn = FALSE\nOut = TRUE\nKey = \"URL: Kill listed\"\n"
            "URL = \"$LST(AdHosts)|$LST(Junk)\"\nReplace = \"\\k\"\n\n"
            "[Blocklists]\nList.AdHosts = \"" +
            hosts_file + "\"\nList.Junk = \"" + junk_file + "\"\n\n");
        ASSERT_TRUE(proxy->ready()) << proxy->Output();
    }
    Fetched Get(const std::string& url, std::vector<std::string> args = {}) {
        args.push_back(url);
        return Curl(proxy->ProxyUrl(), args, tmp);
    }
    // wait_ms: how long a request that should arrive may take to be logged.
    bool OriginSaw(const std::string& path, int wait_ms = 3000) const {
        return origin.Logged("GET " + path + " ", wait_ms);
    }

    NginxOrigin origin;
    std::unique_ptr<ProxyProcess> proxy;
    TempDir tmp, lists;
    std::string port, hosts_file, junk_file;
};

TEST_F(ListsCurl, UrlFilterWithLstKillsListedRequests) {
    std::vector<std::string> listed;
    std::string hosts = GeneratedList(4000, &listed);
    hosts += "127.0.0.1:" + port + "/ads/\n~127.0.0.1:" + port + "/ads/keep/\n";
    StartWithLists(hosts, "ads.junk.invalid\n127.0.0.1:" + port + "/junk/*.gif\n/trk/\n");
    // Both indexes were built for the long list, and the junkbuster list got its URL hash.
    EXPECT_TRUE(proxy->WaitForOutput("Hash: AdHosts (U)")) << proxy->Output();
    EXPECT_TRUE(proxy->WaitForOutput("Hash: AdHosts (P)")) << proxy->Output();

    struct Case {
        std::string path;
        bool killed;
    } cases[] = {
        {"/index.html", false}, {"/ads/banner.gif", true}, {"/ads/keep/logo.gif", false},
        {"/junk/x.gif", true},  {"/junk/x.png", false},    {"/img/trk/one.gif", false},
        {"/trk/one.gif", true}, {"/ADS/upper.html", true},
    };
    for (const Case& c : cases) {
        Fetched f = Get(origin.Url(c.path));
        EXPECT_EQ(f.exit, 0) << c.path << f.output;
        EXPECT_EQ(OriginSaw(c.path, c.killed ? 0 : 3000), !c.killed) << c.path << "\n" << origin.AccessLog();
        if (c.path == "/index.html") {
            EXPECT_EQ(f.body, origin.File("/index.html"));
        }
    }
    // Listed names are killed before any name lookup: the trace names the list and the line.
    int traced = 0;
    for (size_t i = 0; i < listed.size() && i < 30; ++i) {
        Get("http://" + listed[i] + "/page.html");
        traced++;
    }
    Get("http://ads.junk.invalid/x");
    std::string out = proxy->Output();
    int lines = 0;
    for (size_t at = 0; (at = out.find(": in AdHosts, line ", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_GE(lines, traced) << out;
    EXPECT_NE(out.find(": in Junk, line 2"), std::string::npos) << out;
}

TEST_F(ListsCurl, ChangedListIsReadByTheNextRequestAfterAnIdleMoment) {
    std::vector<std::string> listed;
    StartWithLists(GeneratedList(500, &listed), "ads.junk.invalid\n");
    Get(origin.Url("/late/one.html"));
    EXPECT_TRUE(OriginSaw("/late/one.html"));

    lists.Write("hosts.txt", Slurp(hosts_file) + "127.0.0.1:" + port + "/late/\n");
    TouchLater(hosts_file);
    // The previous request has ended, so the next one starts from no active connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Get(origin.Url("/late/two.html"));
    EXPECT_FALSE(OriginSaw("/late/two.html", 0)) << proxy->Output();
    // The new file was read (its hash built again).
    std::string out = proxy->Output();
    size_t first = out.find("Hash: AdHosts (U)");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("Hash: AdHosts (U)", first + 1), std::string::npos) << out;
}

TEST_F(ListsCurl, GzipPagesArriveDecoded) {
    std::string page = "<html><head><title>Compressed</title></head><body>\n";
    for (int i = 0; page.size() < 60000; ++i)
        page += "<p class=\"row\">row " + std::to_string(i) + " of the gzip page</p>\n";
    page += "</body></html>\n";
    origin.Write("/gz/page.html", page);
    StartWithLists("nothing.invalid/\n", "nothing.invalid\n");
    // nginx compresses it for a client that accepts gzip.
    Fetched direct = Curl("", {"-H", "Accept-Encoding: gzip", origin.Url("/gz/page.html")}, tmp);
    ASSERT_TRUE(HasHeader(direct.headers, "Content-Encoding")) << direct.headers;
    ASSERT_NE(direct.body, page);

    Fetched via = Get(origin.Url("/gz/page.html"), {"-H", "Accept-Encoding: gzip"});
    EXPECT_EQ(via.exit, 0) << via.output;
    EXPECT_EQ(via.status, 200);
    EXPECT_FALSE(HasHeader(via.headers, "Content-Encoding")) << via.headers;
    EXPECT_EQ(via.body, page);
    // Uncompressed pages pass as they are.
    Fetched plain = Get(origin.Url("/index.html"), {"-H", "Accept-Encoding: gzip"});
    EXPECT_EQ(plain.body, origin.File("/index.html"));
}

TEST_F(ListsCurl, SrcUrlCommandShowsColouredSource) {
    StartWithLists("nothing.invalid/\n", "nothing.invalid\n");
    Fetched f = Get("http://src.." + std::string("127.0.0.1:") + port + "/index.html");
    EXPECT_EQ(f.exit, 0) << f.output;
    EXPECT_EQ(f.status, 200);
    EXPECT_NE(f.headers.find("Content-Type: text/html"), std::string::npos) << f.headers;
    const std::string& b = f.body;
    EXPECT_EQ(b.rfind("<html><head>\r\n<title>Source of ", 0), 0u) << b;
    EXPECT_NE(b.find("/ViewSrc.css\">"), std::string::npos) << b;
    // The origin's reply head above the rule, the page below it, coloured.
    size_t head = b.find("<pre class=head>\r\nHTTP/1.1 200 OK\r\n");
    size_t rule = b.find("</pre>\r\n<hr><pre>\r\n");
    ASSERT_NE(head, std::string::npos) << b;
    ASSERT_NE(rule, std::string::npos) << b;
    EXPECT_LT(head, rule);
    EXPECT_NE(b.find("<b class=t>&lt;title&gt;</b>Origin test page<b class=t>&lt;/title&gt;</b>"),
              std::string::npos)
        << b;
    EXPECT_NE(b.find("<b class=t>&lt;h1</b><b class=i> id=<b class=q>\"title\"</b></b><b class=t>&gt;</b>"),
              std::string::npos)
        << b;
    EXPECT_NE(b.find("<b class=t>&lt;script</b><b class=i> src="), std::string::npos) << b;
    EXPECT_EQ(b.substr(b.size() - 22), "</pre></body></html>\r\n");

    // The style sheet it names is served from the local pseudo-host.
    Fetched css = Get("http://sievomat.invalid/ViewSrc.css");
    EXPECT_EQ(css.status, 200);
    EXPECT_NE(css.body.find("b.t"), std::string::npos);

    // The source of a gzip page is shown decoded.
    origin.Write("/gz/small.html", "<html><body><p>" + std::string(2000, 'z') + "</p></body></html>\n");
    Fetched gz = Get("http://src..127.0.0.1:" + port + "/gz/small.html", {"-H", "Accept-Encoding: gzip"});
    EXPECT_NE(gz.body.find("<b class=t>&lt;p&gt;</b>zzzz"), std::string::npos) << gz.body;
}

} // namespace
} // namespace sievo
