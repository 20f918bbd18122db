// The shipped default configuration: it loads without losing anything, it is written back
// byte for byte, and its header filters do what their names say.

#include "config_fixture.h"

#include "filters/filter_fixture.h"
#include "filters/header_filters.h"
#include "filters/web_filters.h"

#include <filesystem>

namespace sievo {
namespace {

// Fixture that starts each test with the shipped configuration fully loaded, so the header and web
// filter lists and the block lists are already filled when a test body runs.
class DefaultConfig : public ConfigTest {
protected:
    // The order matters. The base SetUp points the program folder at home_ and clears the
    // configuration; the lists must then be in place before ReadConfig, which looks them up
    // relative to that folder.
    void SetUp() override {
        ConfigTest::SetUp();
        // The lists are named relative to the program folder, as they ship.
        std::filesystem::copy(std::string(SIEVOMAT_SOURCE_DIR) + "/data/lists", home_.slash() + "lists");
        // This has to follow the base SetUp, which removes the sink, and precede the load, so that
        // drops_ holds what this load rejected.
        ListenForDrops();
        ASSERT_EQ(ReadConfig(kShipped, kFullLoad), 1);
    }
    // The path points into the source tree, while Save writes to the temporary program folder, so
    // comparing the two never overwrites the shipped file.
    const std::string kShipped = std::string(SIEVOMAT_SOURCE_DIR) + "/data/default.cfg";

    // Runs the header filters of one direction over a request for url with these headers;
    // returns the headers afterwards.
    std::string Filtered(const std::string& url, int direction,
                         std::initializer_list<std::pair<const char*, const char*>> headers) {
        test::RequestSession rs(("GET " + url + " HTTP/1.1\r\n").c_str());
        // Outgoing headers belong to the client connection and incoming ones to the remote, so the
        // direction decides which connection is filled, filtered and read back.
        Conn& owner = direction == kPatOut ? rs.s.client : rs.s.remote;
        test::SetHeaders(owner.headers, headers);
        // A non-zero result means the request was killed, so this helper suits only requests that
        // are meant to get through.
        EXPECT_EQ(FilterHeaders(owner, rs.s, direction), 0);
        return test::HeaderText(owner.headers);
    }
};

TEST_F(DefaultConfig, LoadsEverythingAndIsWrittenBackByteForByte) {
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(drops_.empty()) << drops_.front();
    EXPECT_TRUE(SettingsFlags & kSfEnable);
    EXPECT_TRUE(SettingsFlags & kSfFilterHTML);
    EXPECT_TRUE(SettingsFlags & kSfFilterHeadersOut);
    EXPECT_TRUE(SettingsFlags & kSfFilterHeadersIn);
    EXPECT_FALSE(SettingsFlags & kSfUseSSLeay);
    for (const char* list : {"ads", "trackers", "mine"}) {
        const BlockList* l = BlockListAt(FindBlockList(list, 0));
        ASSERT_NE(l, nullptr) << list;
        // The list "mine" is exempt because it must lack kBlNoAddUrl, which is checked further
        // down.
        EXPECT_TRUE(l->Has(kBlLoaded | kBlNoAddUrl) || std::string(list) == "mine") << list;
    }
    EXPECT_GT(BlockListAt(FindBlockList("ads", 0))->item_count, 20);
    EXPECT_TRUE(BlockListAt(FindBlockList("ads", 0))->Has(kBlNoAppend));
    EXPECT_FALSE(BlockListAt(FindBlockList("mine", 0))->Has(kBlNoAddUrl));
    // The comparison is exact, so key order, spacing and left-out defaults all count. A change to
    // what the writer emits needs a matching change in default.cfg.
    EXPECT_EQ(Save(), Read(kShipped));
}

// A header filter's name must be more than 10 characters longer than its header: for "URL", 3
// characters, at least 14. Among the web filters, exactly two match the start or end marks, and
// both must be inactive.
TEST_F(DefaultConfig, EveryFilterHasANameAndTheMarksAreOff) {
    for (const Pattern* p = HeaderFilterList; p; p = p->next)
        EXPECT_GT(p->name.size(), p->header.size() + 10) << p->name;
    int marks = 0;
    for (const Pattern* p = WebFilterList; p; p = p->next) {
        EXPECT_NE(p->name, kUnnamedPattern);
        if (p->match == kMatchStart || p->match == kMatchEnd) {
            ++marks;
            EXPECT_FALSE(p->Has(kPatActive)) << p->name;
        }
    }
    EXPECT_EQ(marks, 2);
}

TEST_F(DefaultConfig, RequestHeaders) {
    struct Case {
        const char* url;
        std::initializer_list<std::pair<const char*, const char*>> in;
        const char* out;
    } cases[] = {
        {"http://www.example.org/",
         {{"Accept-Encoding", "gzip, deflate, br, zstd, dcb, dcz"}},
         "Accept-Encoding: gzip, deflate, br, zstd\nDNT: 1\nSec-GPC: 1\n"},
        // No Accept-Encoding is made up where the browser sent none.
        {"http://www.example.org/",
         {{"Host", "www.example.org"}},
         "Host: www.example.org\nDNT: 1\nSec-GPC: 1\n"},
        {"http://www.example.org/", {{"DNT", "0"}}, "DNT: 1\nSec-GPC: 1\n"},
        {"http://cdn.other.net/lib.js",
         {{"Referer", "https://www.example.org/private/page?id=7"}},
         "Referer: https://www.example.org/\nDNT: 1\nSec-GPC: 1\n"},
        {"http://img.example.org/a.png",
         {{"Referer", "https://www.example.org/private/page?id=7"}},
         "Referer: https://www.example.org/private/page?id=7\nDNT: 1\nSec-GPC: 1\n"},
        {"http://www.google-analytics.com/collect?v=1", {{"Cookie", "_ga=GA1.2.3"}}, "DNT: 1\nSec-GPC: 1\n"},
        {"http://stats.g.doubleclick.net:8080/x", {{"Cookie", "id=1"}}, "DNT: 1\nSec-GPC: 1\n"},
        {"http://notdoubleclick.net/x", {{"Cookie", "id=1"}}, "Cookie: id=1\nDNT: 1\nSec-GPC: 1\n"},
        {"http://www.example.org/", {{"Cookie", "session=abc"}}, "Cookie: session=abc\nDNT: 1\nSec-GPC: 1\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Filtered(c.url, kPatOut, c.in), c.out) << c.url;
}

// Set-Cookie is dropped by host, like Cookie on requests, and the other header of the same reply
// stays. DNT and Sec-GPC are not added in this direction.
TEST_F(DefaultConfig, ReplyHeaders) {
    EXPECT_EQ(Filtered("http://pixel.quantserve.com/pixel.gif", kPatIn,
                       {{"Content-Type", "image/gif"}, {"Set-Cookie", "mc=1; path=/"}}),
              "Content-Type: image/gif\n");
    EXPECT_EQ(Filtered("http://shop.example.org/", kPatIn, {{"Set-Cookie", "cart=1; path=/"}}),
              "Set-Cookie: cart=1; path=/\n");
}

// The shipped URL filter for the blockers' lists is off; named and switched on, it kills what
// the list blocks for the request's type.
TEST_F(DefaultConfig, TheBlockersListFilterKillsWhatTheListBlocks) {
    // The test relies on the URL filter being the head of the list; the checks stop it if
    // default.cfg is reordered.
    Pattern* url_filter = HeaderFilterList;
    ASSERT_NE(url_filter, nullptr);
    ASSERT_EQ(url_filter->header, "URL");
    EXPECT_FALSE(url_filter->flags & (kPatIn | kPatOut));
    std::string list = home_.slash() + "easylist.txt";
    {
        // The first rule blocks the host for scripts only, and the @@ rule exempts one path. The
        // file is closed before LoadBlockList reads it, so no text is left in the buffer.
        std::FILE* f = std::fopen(list.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("[Adblock Plus 2.0]\n||ads.example^$script\n@@||ads.example/ok.js\n", f);
        std::fclose(f);
    }
    ASSERT_EQ(LoadBlockList("easylist", list.c_str()), 1);
    url_filter->flags |= kPatOut;
    // Each case after the first changes one thing that should save the request: the type is image,
    // the path is the exempted ok.js, or the host is not listed.
    struct Case {
        const char* url;
        const char* dest;
        int killed;
    } cases[] = {
        {"http://ads.example/a.js", "script", 1},
        {"http://ads.example/a.png", "image", 0},
        {"http://ads.example/ok.js", "script", 0},
        {"http://www.example.org/a.js", "script", 0},
    };
    for (const Case& c : cases) {
        // A new session for each case keeps headers and verdicts of one request from reaching the
        // next.
        test::RequestSession rs(("GET " + std::string(c.url) + " HTTP/1.1\r\n").c_str());
        test::SetHeaders(rs.s.client.headers, {{"Sec-Fetch-Dest", c.dest}});
        EXPECT_EQ(FilterHeaders(rs.s.client, rs.s, kPatOut) != 0, c.killed != 0) << c.url;
    }
    url_filter->flags &= ~kPatOut;
}

} // namespace
} // namespace sievo
