// Lists in the browser blockers' filter syntax: each syntax element and option on the
// examples of the syntax's own documentation, the verdicts with exceptions, and what is
// skipped and counted.

#include "filters/blocklist_abp.h"
#include "filters/public_suffix.h"

#include <gtest/gtest.h>

#include <random>

#include <string>
#include <vector>

namespace sievo::test {
namespace {

// Filter lines held as literals go through AbpBuilder into a list in memory, and the tests compare
// what comes out with tables of expected results. Build makes the list, Verdict runs one request
// through PrepareAbpRequest and MatchAbp and puts the answer in words, and Blocks joins the two
// for a list of a single filter. The count and hit tests read the list's own counters, and the
// hiding test asks for the selectors of a host. The last test sets the indexed lookup against a
// plain scan of the same list. No list is shared between tests.
std::unique_ptr<AbpList> Build(const std::vector<std::string>& lines) {
    AbpBuilder b;
    // The header takes line number 1, so the first filter is numbered 2, as it would be in a file
    // that starts with this header.
    b.Line("[Adblock Plus 2.0]", 1);
    int n = 1;
    for (const std::string& l : lines)
        b.Line(l, ++n);
    return b.Finish();
}

// "block <filter>", "exception <filter>" or "allow", as the tool prints it.
std::string Verdict(const AbpList& list, const std::string& url, const std::string& source = "",
                    uint32_t type = kTypeOther) {
    AbpRequest rq;
    rq.url = url;
    rq.source = source;
    rq.type = type;
    // Comes after url, source and type are set, because the request is all it gets to work from,
    // and before MatchAbp, which takes the prepared request.
    PrepareAbpRequest(rq);
    AbpVerdict v = MatchAbp(list, rq);
    // The exception has to be looked at first: when one applies, v.block still points to the
    // filter it overrides, so testing block first would report a request that is let through as
    // blocked.
    if (v.exception) return "exception " + v.exception->text;
    if (v.block) return "block " + v.block->text;
    return "allow";
}

bool Blocks(const std::string& filter, const std::string& url, const std::string& source = "",
            uint32_t type = kTypeOther) {
    auto list = Build({filter});
    // A filter that was skipped or unreadable would block nothing, and the cases that expect false
    // would then pass for the wrong reason. The count proves that the line became a blocking
    // filter.
    EXPECT_EQ(list->counts.network, 1) << filter;
    // With one blocking filter and no exception in the list, anything but "allow" means that this
    // filter matched.
    return Verdict(*list, url, source, type) != "allow";
}

// These cases carry no source or type, so they run as kTypeOther from an unknown page. That is why
// "$script,domain=example.com" expects false here.
struct PatternCase {
    const char* filter;
    const char* url;
    bool blocks;
};

TEST(AbpPatterns, DocumentationExamples) {
    const PatternCase cases[] = {
        // Wildcards and the separator.
        {"/banner/*/img^", "http://example.com/banner/foo/img", true},
        {"/banner/*/img^", "http://example.com/banner/foo/bar/img?param", true},
        {"/banner/*/img^", "http://example.com/banner//img/foo", true},
        {"/banner/*/img^", "http://example.com/banner/img", false},
        {"/banner/*/img^", "http://example.com/banner/foo/imgraph", false},
        {"/banner/*/img^", "http://example.com/banner/foo/img.gif", false},
        {"^example.com^", "http://example.com:8000/foo.bar?a=12&b=%D1%82%D0%B5%D1%81%D1%82", true},
        {"^%D1%82%D0%B5%D1%81%D1%82^", "http://example.com:8000/foo.bar?a=12&b=%D1%82%D0%B5%D1%81%D1%82",
         true},
        {"^foo.bar^", "http://example.com:8000/foo.bar?a=12&b=%D1%82%D0%B5%D1%81%D1%82", true},
        {"^foo.bar^", "http://example.com/foo.barx", false},
        {"^foo.bar^",
         "http://example.com/x\xC7"
         "foo.bar?",
         false}, // a raw high byte is no separator
        // The host anchor.
        {"||ads.example.com^", "http://ads.example.com/foo.gif", true},
        {"||ads.example.com^", "http://server1.ads.example.com/foo.gif", true},
        {"||ads.example.com^", "https://ads.example.com:8000/", true},
        {"||ads.example.com^", "http://ads.example.com", true},
        {"||ads.example.com^", "http://ads.example.com.ua/foo.gif", false},
        {"||ads.example.com^", "http://example.com/redirect/http://ads.example.com/", false},
        {"||ads.example.com^", "http://badads.example.com/", false},
        {"||example.com/banner.gif", "http://www.example.com/banner.gif", true},
        // Start and end anchors.
        {"|http://example.com/|", "http://example.com/", true},
        {"|http://example.com/|", "http://example.com/foo.gif", false},
        {"|http://example.com/|", "http://example.info/redirect/http://example.com/", false},
        {"swf|", "http://example.com/annoyingflash.swf", true},
        {"swf|", "http://example.com/swf/index.html", false},
        {"|http://baddomain.example/", "http://baddomain.example/banner.gif", true},
        {"|http://baddomain.example/", "http://gooddomain.example/analyze?http://baddomain.example", false},
        // Plain substrings, case, and a filter that is only options.
        {"/ads/*", "http://example.com/ads/1.png", true},
        {"/ads/*", "http://example.com/badsx/1.png", false},
        {"BANNER", "http://example.com/Banner.png", true},
        {"banner$match-case", "http://example.com/Banner.png", false},
        {"Banner$match-case", "http://example.com/Banner.png", true},
        {"$script,domain=example.com", "http://cdn.net/x.js", false},
        // Regular expressions, run in linear time.
        {"/banner\\d+/", "http://example.com/banner123", true},
        {"/banner\\d+/", "http://example.com/banners", false},
        {"/(a+)+$/", "http://example.com/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true},
        {"/(a+)+b$/", "http://example.com/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", false},
        {"/^https?:\\/\\/ad[0-9]\\./", "https://ad7.example.com/", true},
        // Whatever a regex is filed under, every URL it matches holds it.
        {"/ad[0-9]+x\\.js/", "http://cdn.example/ad42x.js", true},
        {"/foo(bar)?baz/", "http://cdn.example/foobaz", true},
        {"/foo(bar)?baz/", "http://cdn.example/foobarbaz", true},
        {"/x{2}yz/", "http://cdn.example/xxyz", true},
        {"/a+bcd/", "http://cdn.example/aaabcd", true},
        {"/track\\.gif$/", "http://cdn.example/1/track.gif", true},
        {"/track\\.gif$/", "http://cdn.example/1/track.gif?x", false},
        {"/(?i)PIXEL/", "http://cdn.example/pixel.png", true},
        {"/[a-f0-9]{8}\\/invoke\\.js/", "http://cdn.example/deadbeef/invoke.js", true},
        {"/ads?\\/banner/", "http://cdn.example/ad/banner", true},
        {"/\\x41dtrack\\x2ejs/", "http://cdn.example/Adtrack.js", true},
        {"/\\p{L}+tag\\.js/", "http://cdn.example/mytag.js", true},
    };
    // EXPECT lets the loop go on after a mismatch, so one run names all the failing pairs by
    // filter and URL.
    for (const PatternCase& c : cases)
        EXPECT_EQ(Blocks(c.filter, c.url), c.blocks) << c.filter << " on " << c.url;
}

TEST(AbpOptions, TypesPartiesAndDomains) {
    // The party is judged by registrable domain, not by full host: ads.example.com asked for from
    // news.example.com is first party, as both reduce to example.com, while a.co.uk and b.co.uk
    // are two sites because co.uk is a public suffix. In domain= the more specific entry decides:
    // with "example.com|~foo.example.com" the filter works on bar.example.com and not on
    // foo.example.com. A list of negated entries alone means everywhere else.
    struct Case {
        const char* filter;
        const char* url;
        // Host of the page that makes the request. Empty means unknown: that satisfies
        // third-party, but does not satisfy a domain= that names a site.
        const char* source;
        uint32_t type;
        bool blocks;
    } cases[] = {
        {"||ads.example.com^$script", "http://ads.example.com/a.js", "", kTypeScript, true},
        {"||ads.example.com^$script", "http://ads.example.com/a.png", "", kTypeImage, false},
        {"||ads.example.com^$script,image", "http://ads.example.com/a.png", "", kTypeImage, true},
        {"||ads.example.com^$~script", "http://ads.example.com/a.js", "", kTypeScript, false},
        {"||ads.example.com^$~script", "http://ads.example.com/a.png", "", kTypeImage, true},
        {"||x.com^$xmlhttprequest", "http://x.com/api", "", kTypeXhr, true},
        {"||x.com^$subdocument", "http://x.com/frame", "", kTypeSubdocument, true},
        {"||x.com^$stylesheet", "http://x.com/s.css", "", kTypeStylesheet, true},
        {"||x.com^$font", "http://x.com/f.woff", "", kTypeFont, true},
        {"||x.com^$media", "http://x.com/v.mp4", "", kTypeMedia, true},
        {"||x.com^$object", "http://x.com/o.swf", "", kTypeObject, true},
        {"||x.com^$ping", "http://x.com/p", "", kTypePing, true},
        {"||x.com^$websocket", "wss://x.com/sock", "", kTypeWebsocket, true},
        {"||x.com^$other", "http://x.com/o", "", kTypeOther, true},
        {"||x.com^$document", "http://x.com/", "", kTypeDocument, true},
        {"||x.com^$document", "http://x.com/a.js", "", kTypeScript, false},
        // Parties on the registrable domain; an unknown source is another site.
        {"||ads.example.com^$third-party", "http://ads.example.com/a.js", "example.com", kTypeScript, false},
        {"||ads.example.com^$third-party", "http://ads.example.com/a.js", "news.example.com", kTypeScript,
         false},
        {"||ads.example.com^$third-party", "http://ads.example.com/a.js", "example.org", kTypeScript, true},
        {"||ads.example.com^$third-party", "http://ads.example.com/a.js", "", kTypeScript, true},
        {"||ads.example.com^$3p", "http://ads.example.com/a.js", "example.org", kTypeScript, true},
        {"||ads.example.com^$~third-party", "http://ads.example.com/a.js", "www.example.com", kTypeScript,
         true},
        {"||ads.example.com^$first-party", "http://ads.example.com/a.js", "example.org", kTypeScript, false},
        {"||ads.example.com^$1p", "http://ads.example.com/a.js", "example.com", kTypeScript, true},
        {"||a.co.uk^$third-party", "http://a.co.uk/x", "b.co.uk", kTypeScript, true},
        {"||x.com^$third-party", "http://x.com/", "other.org", kTypeDocument,
         false}, // a page is its own source
        // domain= with subdomains and exceptions.
        {"/ad.js$domain=example.com", "http://cdn.net/ad.js", "example.com", kTypeScript, true},
        {"/ad.js$domain=example.com", "http://cdn.net/ad.js", "www.example.com", kTypeScript, true},
        {"/ad.js$domain=example.com", "http://cdn.net/ad.js", "example.org", kTypeScript, false},
        {"/ad.js$domain=example.com", "http://cdn.net/ad.js", "", kTypeScript, false},
        {"/ad.js$domain=example.com|~foo.example.com", "http://cdn.net/ad.js", "foo.example.com", kTypeScript,
         false},
        {"/ad.js$domain=example.com|~foo.example.com", "http://cdn.net/ad.js", "bar.example.com", kTypeScript,
         true},
        {"/ad.js$domain=~example.com", "http://cdn.net/ad.js", "example.org", kTypeScript, true},
        {"/ad.js$domain=~example.com", "http://cdn.net/ad.js", "example.com", kTypeScript, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Blocks(c.filter, c.url, c.source, c.type), c.blocks)
            << c.filter << " on " << c.url << " from " << c.source;
}

TEST(AbpVerdicts, ExceptionsImportantAndBadfilter) {
    struct Case {
        std::vector<std::string> lines;
        const char* url;
        uint32_t type;
        // Holds the text of the deciding filter with its options, so a right outcome reached
        // through the wrong filter fails as well.
        std::string want;
    } cases[] = {
        {{"||ads.example.com^", "@@||ads.example.com/notbanner^$~script"},
         "http://ads.example.com/notbanner/x.png",
         kTypeImage,
         "exception @@||ads.example.com/notbanner^$~script"},
        {{"||ads.example.com^", "@@||ads.example.com/notbanner^$~script"},
         "http://ads.example.com/notbanner/x.js",
         kTypeScript,
         "block ||ads.example.com^"},
        {{"||ads.example.com^$important", "@@||ads.example.com^"},
         "http://ads.example.com/a",
         kTypeOther,
         "block ||ads.example.com^$important"},
        {{"/ads/*", "||ads.example.com^$important", "@@||ads.example.com^"},
         "http://ads.example.com/ads/a",
         kTypeOther,
         "block ||ads.example.com^$important"},
        {{"||ads.example.com^$script", "||ads.example.com^$script,badfilter"},
         "http://ads.example.com/a.js",
         kTypeScript,
         "allow"},
        {{"@@||ads.example.com^", "@@||ads.example.com^$badfilter", "||ads.example.com^"},
         "http://ads.example.com/a.js",
         kTypeScript,
         "block ||ads.example.com^"},
        {{"@@||good.example^"}, "http://good.example/", kTypeOther, "allow"}, // nothing to let through
        // No token in either (each may sit inside a longer word): found through their pieces.
        {{"banner", "@@ners.p"}, "http://x.org/Banners.png", kTypeImage, "exception @@ners.p"},
        {{"banner", "@@ners.p"}, "http://x.org/banners.gif", kTypeImage, "block banner"},
    };
    for (const Case& c : cases) {
        auto list = Build(c.lines);
        EXPECT_EQ(Verdict(*list, c.url, "", c.type), c.want) << c.lines[0] << " ... on " << c.url;
    }
    // A cancelled filter leaves the network count again, and the line that cancels it is counted
    // under badfilter rather than as a filter.
    auto list = Build({"||a.example^", "||a.example^$badfilter"});
    EXPECT_EQ(list->counts.badfilter, 1);
    EXPECT_EQ(list->counts.network, 0);
}

// The verdicts are thrown away here; the calls are made for the hit counters they raise.
TEST(AbpVerdicts, HitsAreCounted) {
    auto list = Build({"||ads.example.com^", "@@||ads.example.com/ok/"});
    Verdict(*list, "http://ads.example.com/x");
    Verdict(*list, "http://ads.example.com/ok/x");
    Verdict(*list, "http://other.example/x");
    // Two hits, because the request for /ok/x matches the blocking filter as well before the
    // exception lets it through. The request to other.example matches neither.
    EXPECT_EQ(list->blocks[0].hits.load(), 2);
    EXPECT_EQ(list->exceptions[0].hits.load(), 1);
}

// Rules a proxy cannot honour are skipped, never read as broader ones; broken lines are bad.
TEST(AbpCounts, SkippedAndBadLines) {
    // A row expects at most one counter to be 1; a comment raises none. Hiding exceptions (#@#)
    // count under hiding, not under exceptions. The last two rows rule out every type they could
    // apply to, so they are skipped instead of being kept as filters that cannot match, or read as
    // if they had no type option.
    struct Case {
        const char* line;
        int network, exceptions, hiding, skipped, bad;
    } cases[] = {
        {"||ads.example^", 1, 0, 0, 0, 0},
        {"@@||ads.example^", 0, 1, 0, 0, 0},
        {"! a comment", 0, 0, 0, 0, 0},
        {"example.com##.ad", 0, 0, 1, 0, 0},
        {"example.com#@#.ad", 0, 0, 1, 0, 0},
        {"||ads.example^$popup", 0, 0, 0, 1, 0},
        {"||ads.example^$redirect=noopjs", 0, 0, 0, 1, 0},
        {"||ads.example^$csp=script-src 'none'", 0, 0, 0, 1, 0},
        {"||ads.example^$removeparam=utm", 0, 0, 0, 1, 0},
        {"@@||ads.example^$generichide", 0, 0, 0, 1, 0},
        {"||ads.example^$script,domain=example.*", 0, 0, 0, 1, 0},
        {"/(?=lookahead)/", 0, 0, 0, 1, 0},
        {"/unclosed(/", 0, 0, 0, 1, 0},
        {"example.com##+js(nobab)", 0, 0, 0, 1, 0},
        {"example.com#?#div:has-text(Ad)", 0, 0, 0, 1, 0},
        {"example.com##div:has-text(Ad)", 0, 0, 0, 1, 0},
        {"example.com#$#body { color: red }", 0, 0, 0, 1, 0},
        {"example.com##^script:has-text(x)", 0, 0, 0, 1, 0},
        {"example.com##div{}", 0, 0, 0, 1, 0},
        {"example.com##", 0, 0, 0, 0, 1},
        {"||ads.example^$image,~image", 0, 0, 0, 1, 0},
        {"||ads.example^$~script,~image,~stylesheet,~xmlhttprequest,~subdocument,~document,~font,~media,"
         "~object,~ping,~websocket,~other",
         0, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        // A fresh list for each line, so that the counters belong to that line alone.
        auto list = Build({c.line});
        const AbpCounts& n = list->counts;
        EXPECT_EQ(n.network, c.network) << c.line;
        EXPECT_EQ(n.exceptions, c.exceptions) << c.line;
        EXPECT_EQ(n.hiding, c.hiding) << c.line;
        EXPECT_EQ(n.skipped, c.skipped) << c.line;
        EXPECT_EQ(n.bad, c.bad) << c.line;
    }
    // One character over the limit is enough to make a line bad, even though its text would be a
    // valid plain substring.
    auto list = Build({std::string(kAbpLineMax + 1, 'a')});
    EXPECT_EQ(list->counts.bad, 1);
}

TEST(AbpHiding, SelectorsForAPage) {
    // For example.com the .ad rule is taken back by the #@# line, which leaves div.textad and
    // .sponsor; example.net is not named there and keeps .ad. On foo.example.com the negated
    // domain drops .sponsor too. The rule without a domain shows up for no host, so unlisted.org
    // gets an empty string.
    auto list = Build({
        "example.com##div.textad",
        "example.com,example.net##.ad",
        "example.com,~foo.example.com##.sponsor",
        "example.com#@#.ad",
        "##.generic-banner",
        "other.org##.ad",
    });
    struct Case {
        const char* host;
        // Selectors joined by a comma and a space in the order of their lines; the comparison is
        // on the whole string, so order counts.
        const char* want;
    } cases[] = {
        {"example.com", "div.textad, .sponsor"},
        {"www.example.com", "div.textad, .sponsor"},
        {"foo.example.com", "div.textad"},
        {"example.net", ".ad"},
        {"other.org", ".ad"},
        {"unlisted.org", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AbpHidingSelectors(*list, c.host), c.want) << c.host;
}

TEST(PublicSuffix, RegistrableDomains) {
    // The expected values depend on the list's data, so without it the test is skipped instead of
    // failing.
    if (EnsurePublicSuffixList() == 0) GTEST_SKIP() << "no Public Suffix List (package publicsuffix)";
    struct Case {
        const char* host;
        const char* want;
    } cases[] = {
        {"www.example.com", "example.com"},
        {"example.com", "example.com"},
        {"a.b.example.co.uk", "example.co.uk"},
        {"WWW.Example.COM", "example.com"},
        {"co.uk", "co.uk"},
        {"192.168.1.1", "192.168.1.1"},
        {"foo.github.io", "foo.github.io"},
        {"x.unknowntld", "x.unknowntld"},
        {"a.b.unknowntld", "b.unknowntld"},
        {"www.ck", "www.ck"}, // an exception rule
        {"a.b.ck", "a.b.ck"}, // a wildcard rule
    };
    for (const Case& c : cases)
        EXPECT_EQ(RegistrableDomain(c.host), c.want) << c.host;
}

// The index only picks candidates: whatever it files a filter under, the lookup must give the
// verdict of trying every filter in order. Random filters and URLs over a small vocabulary, so
// that they meet often.
TEST(AbpIndex, AnswersAsTryingEveryFilter) {
    // The fixed seed makes a failure repeatable. Adding or removing a draw anywhere shifts the
    // strings that follow, and with them the totals checked at the end.
    std::mt19937 rng(2024);
    auto pick = [&](std::initializer_list<const char*> v) {
        return std::string(*(v.begin() + rng() % v.size()));
    };
    auto word = [&] {
        return pick({"ad", "ads", "banner", "track", "pixel", "cdn", "img", "js", "x1", "%20"});
    };
    // The empty separator glues words together, as in "adbanner", so filters also begin or end
    // inside a longer word, where an index by whole words would miss them.
    auto sep = [&] { return pick({".", "/", "-", "_", "^", "*", "?", "=", ""}); };
    std::vector<std::string> lines;
    for (int i = 0; i < 400; ++i) {
        // The empty prefix is listed twice to double its odds. Two of the six choices make an
        // exception, about 130 of the 400 lines before some are replaced by regular expressions.
        std::string f = pick({"", "", "||", "|", "@@", "@@||"});
        int n = 2 + static_cast<int>(rng() % 3);
        for (int k = 0; k < n; ++k)
            f += word() + sep();
        if (rng() % 5 == 0) f += "|";
        // Replaces the whole text, prefix and end anchor included, so a regular expression is a
        // blocking filter here. "/x1|pixel/" has no piece of text common to all its matches.
        if (rng() % 7 == 0)
            f = pick({"/ad[0-9]+/", "/^https?:\\/\\/cdn\\./", "/track(er)?\\.js/", "/x1|pixel/",
                      "/banner\\d/", "/(?i)IMG\\/%20/"});
        std::string opts;
        if (rng() % 3 == 0)
            opts += pick({"script", "image", "~script", "third-party", "~third-party", "match-case"});
        // The comma is needed only after an earlier option. The domains fit the sources drawn
        // below: site.org is included, sub.site.org excluded.
        if (rng() % 6 == 0) opts += std::string(opts.empty() ? "" : ",") + "domain=site.org|~sub.site.org";
        if (!opts.empty()) f += "$" + opts;
        lines.push_back(f);
    }
    auto list = Build(lines);
    // Guards the generator: if most lines were skipped, the comparison below would hold but prove
    // little.
    ASSERT_GT(list->counts.network, 100);
    ASSERT_GT(list->counts.exceptions, 30);
    // Half of the words come from the filters' vocabulary and half from words outside it, so that
    // both matches and misses occur.
    auto url_word = [&] {
        return rng() % 2 ? word() : pick({"news", "home", "main", "page", "photo", "a", "b"});
    };
    int blocked = 0, excepted = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string url = pick({"http://", "https://", "ws://"}) + url_word() + "." +
                          pick({"cdn.net", "site.org", "ads.com"});
        int n = static_cast<int>(rng() % 5);
        for (int k = 0; k < n; ++k)
            url += pick({"/", ".", "-", "?", "=", "_", "/"}) + url_word();
        // In a third of the URLs about one character in four is put in upper case, scheme and host
        // included. This tests the case folding, and match-case filters then miss some of them.
        if (rng() % 3 == 0)
            for (char& c : url)
                c = static_cast<char>(rng() % 4 ? c : std::toupper(c));
        AbpRequest rq;
        rq.url = url;
        // The empty source is an unknown page, and a.ads.com is first party to the ads.com hosts.
        const std::string source = pick({"", "site.org", "sub.site.org", "other.net", "a.ads.com"});
        rq.source = source;
        // Gives script for one draw in four and image for the other three, the two types that the
        // generated options name.
        rq.type = pick({"script", "image", "other", "document"}) == "script" ? kTypeScript : kTypeImage;
        PrepareAbpRequest(rq);
        // The scan needs a folded copy next to the request, whose own url keeps its case for the
        // match-case filters.
        std::string lower = url;
        for (char& c : lower)
            c = static_cast<char>(FoldByte(static_cast<uint8_t>(c)));
        const AbpFilter* want_block = nullptr;
        const AbpFilter* want_exception = nullptr;
        // The first match in list order is the expected one, so later matches are ignored.
        for (const AbpFilter& f : list->blocks)
            if (!want_block && AbpFilterMatches(f, rq, lower)) want_block = &f;
        // Exceptions are tried only once something blocks. For a URL that just an exception
        // matches, both pointers are expected to be null.
        if (want_block && !(want_block->flags & kAbpImportant))
            for (const AbpFilter& f : list->exceptions)
                if (!want_exception && AbpFilterMatches(f, rq, lower)) want_exception = &f;
        AbpVerdict v = MatchAbp(*list, rq);
        // Compares addresses, not texts: the lookup has to return the very filter the scan found,
        // even where the random lines contain duplicates or several filters match.
        EXPECT_EQ(v.block, want_block) << url << " " << (want_block ? want_block->text : "-");
        EXPECT_EQ(v.exception, want_exception) << url << " " << (want_exception ? want_exception->text : "-");
        blocked += v.block != nullptr;
        // Counts a part of the blocked URLs, since an exception is reported together with the
        // filter it overrides.
        excepted += v.exception != nullptr;
    }
    // Both outcomes and exceptions are well represented.
    EXPECT_GT(blocked, 300);
    // Between 10 and 90 percent of the 3000 URLs must be blocked. Near either end, a lookup that
    // gave one fixed answer would agree with the scan almost throughout.
    EXPECT_LT(blocked, 2700);
    EXPECT_GT(excepted, 5);
}

} // namespace
} // namespace sievo::test
