// Lists in the browser blockers' syntax inside the blocklist table: detection by the header
// line, $LST lookups on URLs in the text, the request kind from headers, and --list-test on
// both list formats.

#include "core/header_list.h"
#include "filters/blocklist_abp.h"
#include "filters/blocklist_fixture.h"
#include "filters/blocklist_list_test.h"
#include "filters/request_kind.h"

#include <cstdio>

namespace sievo::test {
namespace {

using AbpBlockList = BlockListTest;

constexpr const char* kList = "[Adblock Plus 2.0]\n"
                              "! Title: test list\n"
                              "||ads.example.com^\n"
                              "@@||ads.example.com/allowed/\n"
                              "/banner/*$image\n"
                              "example.org##.ad-box\n"
                              "||x.example^$popup\n"
                              "example.org#?#div:has-text(Ad)\n";

// The counters account for the whole text: 2 network, 1 exception, 1 hiding and 2 skipped rules
// make 6, and with the header and the title line_count is 8.
TEST_F(AbpBlockList, HeaderLineSelectsTheSyntax) {
    int l = Load("abp", kList);
    ASSERT_GE(l, 0);
    BlockList& list = List(l);
    EXPECT_TRUE(list.Has(kBlAbp | kBlLoaded));
    ASSERT_NE(list.abp, nullptr);
    EXPECT_EQ(list.abp->counts.network, 2);
    EXPECT_EQ(list.abp->counts.exceptions, 1);
    EXPECT_EQ(list.abp->counts.hiding, 1);
    EXPECT_EQ(list.abp->counts.skipped, 2); // $popup, and the rule a script would have to run
    EXPECT_EQ(list.line_count, 8);
    // Without the header the same text is a list of matching expressions.
    int native = Load("native", std::string(kList).substr(std::string(kList).find('\n') + 1));
    EXPECT_FALSE(List(native).Has(kBlAbp));
    EXPECT_EQ(List(native).abp, nullptr);
}

// The expected end is that of the whole URL, not of the part the filter matched:
// "ads.example.com/x.js" gives 20, though the host alone ends at 15. -1 means no match, which is
// also the answer when an exception lets the URL through or when only a hiding rule names the
// host.
TEST_F(AbpBlockList, LookupsOnUrlsInTheText) {
    int l = Load("abp", kList);
    struct Case {
        const char* text;
        long end;
    } cases[] = {
        {"ads.example.com/x.js", 20},
        {"//ads.example.com/x.js\" id=1", 22}, // the URL ends at the quote
        {"http://www.ads.example.com/a", 28},
        {"ads.example.com/allowed/x", -1},
        {"cdn.net/banner/1.gif", 20}, // an image by its extension
        {"cdn.net/banner/1.js", -1},
        {"example.org/", -1},
        {"", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LookupEnd(l, c.text), c.end) << c.text;
}

// The rows go from the most direct hint to the weakest: Sec-Fetch-Dest, then a telling Accept,
// then the extension in the URL, read without its query and in either case. With no hint the type
// is kTypeOther. The source is the Referer's host in lower case without user and port; a document
// opened with Sec-Fetch-Site "none" is its own source.
TEST(RequestKind, TypeAndSourceFromHeaders) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> headers;
        const char* url;
        uint32_t type;
        const char* source;
    } cases[] = {
        {{{"Sec-Fetch-Dest", "script"}, {"Referer", "https://www.Example.com/page"}},
         "https://cdn.net/a",
         kTypeScript,
         "www.example.com"},
        {{{"Sec-Fetch-Dest", "iframe"}}, "https://cdn.net/a", kTypeSubdocument, ""},
        {{{"Sec-Fetch-Dest", "empty"}}, "https://cdn.net/a", kTypeXhr, ""},
        {{{"Sec-Fetch-Dest", "document"}, {"Sec-Fetch-Site", "none"}},
         "https://site.org/",
         kTypeDocument,
         "site.org"},
        {{{"Accept", "image/avif,image/webp,*/*"}}, "http://cdn.net/a", kTypeImage, ""},
        {{{"Accept", "text/css,*/*;q=0.1"}}, "http://cdn.net/a", kTypeStylesheet, ""},
        {{{"Accept", "*/*"}}, "http://cdn.net/lib/app.js?v=2", kTypeScript, ""},
        {{{"Accept", "*/*"}}, "http://cdn.net/f.WOFF2", kTypeFont, ""},
        {{{"Upgrade", "websocket"}}, "http://cdn.net/sock", kTypeWebsocket, ""},
        {{}, "http://cdn.net/data", kTypeOther, ""},
        {{{"Referer", "http://user@Host.example:8080/x"}}, "http://cdn.net/data", kTypeOther, "host.example"},
    };
    for (const Case& c : cases) {
        HeaderList h;
        // A header that could not be added would leave the row testing a different request, so the
        // test stops here.
        for (const auto& [name, value] : c.headers)
            ASSERT_NE(HeaderAppend(h, name, value), nullptr);
        RequestKind k = KindOfRequest(h, c.url);
        EXPECT_EQ(k.type, c.type) << c.url;
        EXPECT_EQ(k.source, c.source) << c.url;
    }
}

// Runs the tool's loop over the input lines.
std::string ListTest(int list, const std::string& input) {
    // The stream is opened for reading only, so the cast does not lead to a write into the
    // constant string.
    std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    char* out_buf = nullptr;
    size_t out_size = 0;
    // open_memstream sets out_buf and out_size when the stream is flushed or closed, so they may
    // be read only after the fclose below. The buffer then belongs to the caller, who frees it.
    std::FILE* out = open_memstream(&out_buf, &out_size);
    RunListTest(list, in, out);
    std::fclose(in);
    std::fclose(out);
    std::string r(out_buf, out_size);
    std::free(out_buf);
    return r;
}

// Each input line holds URL, source and type, separated by tabs, and yields one output line in the
// same order. The source may be empty or "-". The two lines for cdn.net/banner/x differ only in
// the type: $image blocks the first and leaves the second allowed.
TEST_F(AbpBlockList, ListTestOnBothFormats) {
    int abp = Load("abp", kList);
    EXPECT_EQ(ListTest(abp, "https://ads.example.com/a.js\thttps://example.org/\tscript\n"
                            "https://ads.example.com/allowed/a.js\t\tscript\n"
                            "https://cdn.net/banner/x\t-\timage\n"
                            "https://cdn.net/banner/x\t-\tscript\n"),
              "block ||ads.example.com^\n"
              "exception @@||ads.example.com/allowed/\n"
              "block /banner/*$image\n"
              "allow\n");
    // The native list answers in the same form. Its exception is printed with the leading ~, and
    // it wins over the tracker.net line above it, which matches the same URL.
    int native =
        Load("native", "# hosts\n[^/:]++tracker.net/\n*.example.com/ads/\n~[^/:]++tracker.net/ok/\n");
    EXPECT_EQ(ListTest(native, "http://www.tracker.net/x\t\tscript\n"
                               "https://a.example.com/ads/1.gif\t\timage\n"
                               "http://www.tracker.net/ok/1\t\tscript\n"
                               "http://elsewhere.org/\t\tdocument\n"),
              "block [^/:]++tracker.net/\n"
              "block *.example.com/ads/\n"
              "exception ~[^/:]++tracker.net/ok/\n"
              "allow\n");
}

} // namespace
} // namespace sievo::test
