// Element hiding: the style of a page's host goes right after its <head> tag while the page
// streams through the engine, however the page is cut into pieces.

#include "filters/blocklist_fixture.h"
#include "filters/element_hiding.h"
#include "filters/filter_fixture.h"
#include "filters/filter_page.h"
#include "support/script_conn.h"

namespace sievo::test {
namespace {

class ElementHiding : public BlockListTest {
protected:
    void SetUp() override {
        BlockListTest::SetUp();
        ASSERT_GE(Load("easy", "[Adblock Plus 2.0]\n"
                               "example.org##.ad-box\n"
                               "example.org,~shop.example.org##div[id^=\"sponsor\"]\n"
                               "www.example.org#@#.ad-box\n"
                               "other.net##.ad-box\n"
                               "##.generic\n"),
                  0);
    }
    // The page as the browser gets it for a request to url, in pieces of n bytes.
    std::string Run(const std::string& url, const std::string& page, size_t n, int kind = kKindPage) {
        RequestSession rs(("GET " + url + " HTTP/1.1\r\n").c_str());
        ScriptConn remote, browser;
        for (Conn* c : {static_cast<Conn*>(&remote), static_cast<Conn*>(&browser)}) {
            c->request = &rs.s.req;
            c->status = &rs.s.reply;
            c->content_kind = kind;
        }
        remote.Feed(page, n);
        EXPECT_EQ(FilterPage(remote, browser, nullptr), 1);
        (void)ChainFlush(browser); // checked
        return browser.written;
    }
};

TEST_F(ElementHiding, TheStyleFollowsTheHeadTag) {
    const std::string style = HidingStyle("news.example.org");
    EXPECT_EQ(style, "<style>\n.ad-box { display: none !important; }\n"
                     "div[id^=\"sponsor\"] { display: none !important; }\n</style>");
    EXPECT_EQ(HidingStyle("www.example.org"),
              "<style>\ndiv[id^=\"sponsor\"] { display: none !important; }\n</style>");
    EXPECT_EQ(HidingStyle("unlisted.com"), ""); // generic rules are not used
    struct Case {
        std::string page, want;
    } cases[] = {
        {"<!DOCTYPE html><html><head><title>t</title></head><body>x</body></html>",
         "<!DOCTYPE html><html><head>" + style + "<title>t</title></head><body>x</body></html>"},
        {"<HTML><HEAD lang=\"en\">\n<title>t</title>",
         "<HTML><HEAD lang=\"en\">" + style + "\n<title>t</title>"},
        {"<html><header>no</header><head>", "<html><header>no</header><head>" + style},
        {"<html><body>no head at all</body></html>", "<html><body>no head at all</body></html>"},
        {"<html><<head>", "<html><<head>" + style},
    };
    for (const Case& c : cases)
        for (size_t n : {0u, 1u, 3u, 7u})
            EXPECT_EQ(Run("http://news.example.org/", c.page, n ? n : c.page.size()), c.want)
                << c.page << " in pieces of " << n;
}

TEST_F(ElementHiding, OnlyPagesOfHostsWithRules) {
    const std::string page = "<html><head></head></html>";
    EXPECT_EQ(Run("http://unlisted.com/", page, 5), page);
    EXPECT_EQ(Run("http://news.example.org/", page, 5, 1), page); // not an HTML page
    // The tag is looked for only near the start.
    std::string late = "<html>" + std::string(kHeadSearchMax, ' ') + "<head>";
    EXPECT_EQ(Run("http://news.example.org/", late, 4096), late);
}

} // namespace
} // namespace sievo::test
