// The blocklist info pages: the table of loaded lists with their sizes, links and header
// flags, and one list's entries with scans and hits, read back from the list's file.

#include "core/app_state.h"
#include "filters/blocklist_fixture.h"
#include "filters/info_pages.h"
#include "text/text_buf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace sievo {
namespace {

using InfoBlockListsTest = test::BlockListTest;

// A wrong return value is only recorded as a failure, so the text still comes back for the caller
// to search.
std::string ListsPage() {
    TextBuf out;
    EXPECT_EQ(InfoBlockLists(&out), 1);
    return out.c_str();
}

// One list's page, or "(failed)" when it fell back.
std::string ListPage(const std::string& name) {
    // The buffer starts with text of its own, which shows that a page is appended behind it and
    // that a failed page is taken back exactly to where it began.
    TextBuf out;
    EXPECT_TRUE(TextAppendStr(&out, "before|"));
    if (!InfoBlockList(&out, name)) {
        EXPECT_STREQ(out.c_str(), "before|"); // a failed page leaves nothing behind
        return "(failed)";
    }
    // The marker "before|" is 7 characters long, so what remains is the page alone.
    return std::string(out.c_str()).substr(7);
}

// One matched table row: columns 1 to 3 as numbers and column 6 as text, still HTML-escaped as on
// the page. Columns 4 and 5 must be digits to match but are not kept.
struct ItemRow {
    int line, scans, hits;
    std::string text;
};

// The item rows of one section of a list page, in page order; empty when the section is absent.
std::vector<ItemRow> Section(const std::string& page, const std::string& title) {
    // The title must follow the opening tag directly, so asking for "Hashed Items" does not find
    // "Non-Hashed Items".
    const auto at = page.find("<h3 class='ld'>" + title + "</h3>");
    if (at == std::string::npos) return {};
    // Cutting at the first table end after the heading keeps the rows of later sections out.
    const std::string rest = page.substr(at, page.find("</table>", at) - at);
    // A row that differs from this pattern in any detail is skipped without an error, so callers
    // check how many rows they got.
    static const std::regex row("<tr><td class='ld c1'>(\\d+)</td><td class='ld c2'>(\\d+)</td>"
                                "<td class='ld c3'>(\\d+)</td><td class='ld c4'>\\d+</td>"
                                "<td class='ld c5'>\\d+</td><td class='ld c6'>(.*?)</td></tr>\r\n");
    std::vector<ItemRow> rows;
    // The iterator refers into rest, which therefore has to be a named string that outlives the
    // loop.
    for (std::sregex_iterator it(rest.begin(), rest.end(), row), end; it != end; ++it)
        rows.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3]), (*it)[4]});
    return rows;
}

TEST_F(InfoBlockListsTest, TheTableShowsEveryLoadedList) {
    gApp.UCPrefix.clear();
    std::string many;
    for (int i = 0; i < 8; i++)
        many += "www.site" + std::to_string(i) + ".invalid/\n";
    // The header line is not an entry: three lines give a size of 2. Its keywords come in the
    // opposite order and in mixed case, unlike the row expected below.
    const int ads = Load("ads", "# noappend NoHash\nad.example.invalid/\nbanner\n");
    const int big = Load("big list", many, "big.txt");
    // The index is used with List() below, so a failed load has to end the test here.
    ASSERT_GE(ads, 0);
    ASSERT_GE(big, 0);
    const std::string page = ListsPage();
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(page.rfind("<h2 class='bl'>Blocklist Information</h2>", 0), 0u);
    // Header keywords are named in the table's order.
    const std::string ads_row =
        "<tr><td class='bl c1'><a href='ads'>ads</a></td><td class='bl c2'><a href='http://file//" +
        PathOf("ads.txt").substr(1) +
        "'>ads.txt</a></td><td class='bl c3'>2</td><td class='bl c4'>0</td>"
        "<td class='bl c5'>0</td><td class='bl c6'>nohash, noappend</td></tr>\r\n";
    EXPECT_NE(page.find(ads_row), std::string::npos) << page;
    char sizes[160];
    // The hash sizes are read from the loaded list, so the test does not depend on how large the
    // tables are made.
    std::snprintf(
        sizes, sizeof sizes,
        "'>big.txt</a></td><td class='bl c3'>8</td><td class='bl c4'>%d</td><td class='bl c5'>%d</td>"
        "<td class='bl c6'>(none)</td></tr>",
        BlockHashSize(List(big).prefix_hash.get()), BlockHashSize(List(big).url_hash.get()));
    EXPECT_NE(page.find(sizes), std::string::npos) << page;
    // Without this check the row above would also match if nothing had been hashed and both
    // columns were 0.
    EXPECT_GT(BlockHashSize(List(big).prefix_hash.get()) + BlockHashSize(List(big).url_hash.get()), 0);
    // A name that would break the link is escaped in it.
    EXPECT_NE(page.find("<a href='big%20list'>big list</a>"), std::string::npos);
    EXPECT_TRUE(page.ends_with("</table>\r\n"));
}

TEST_F(InfoBlockListsTest, TheFileLinkStandsBehindTheCommandPrefix) {
    gApp.UCPrefix = "sv.";
    ASSERT_GE(Load("ads", "ad.example.invalid/\n"), 0);
    EXPECT_NE(ListsPage().find("<a href='http://sv.file//" + PathOf("ads.txt").substr(1) + "'>"),
              std::string::npos);
    // gApp outlives this test, so the prefix is taken out again.
    gApp.UCPrefix.clear();
}

TEST_F(InfoBlockListsTest, AListsPageSortsItsEntriesByHits) {
    const int ads = Load("ads", "# a comment\n"
                                "banner\n"
                                "ad.example.invalid/\n"
                                "~banner.good\n"
                                "tracker<x>\n");
    ASSERT_GE(ads, 0);
    // The result is the offset where the match ends: "ad.example.invalid/" has 19 characters and
    // "banner" has 6.
    EXPECT_EQ(test::LookupEnd(ads, "ad.example.invalid/x.gif"), 19);
    EXPECT_EQ(test::LookupEnd(ads, "ad.example.invalid/y.gif"), 19);
    EXPECT_EQ(test::LookupEnd(ads, "banner.png"), 6);
    EXPECT_EQ(test::LookupEnd(ads, "banner.good/"), -1);    // the exclusion wins
    ASSERT_NE(AddBlockItem(ads, "added.invalid"), nullptr); // added at run time: no file line

    // Blanks around the name and its case do not matter for finding the list; the heading shows
    // the name as it was loaded.
    const std::string page = ListPage(" ADS ");
    EXPECT_EQ(page.rfind("<h2 class='ld'>Information for List ads</h2><p>\r\n", 0), 0u) << page;
    const std::vector<ItemRow> excluded = Section(page, "Excluded List");
    ASSERT_EQ(excluded.size(), 1u) << page;
    EXPECT_EQ(excluded[0].line, 4);
    EXPECT_EQ(excluded[0].hits, 1);
    EXPECT_EQ(excluded[0].text, "~banner.good"); // the file line as it stands

    // The test does not fix which entry is hashed. It joins both sections and expects four rows:
    // three from the file and the one added at run time. The exclusion has its own section.
    const std::vector<ItemRow> unhashed = Section(page, "Non-Hashed Items");
    const std::vector<ItemRow> hashed = Section(page, "Hashed Items");
    std::vector<ItemRow> items = unhashed;
    items.insert(items.end(), hashed.begin(), hashed.end());
    ASSERT_EQ(items.size(), 4u) << page;
    // Within each section: most hits first, then the lowest line.
    for (const std::vector<ItemRow>* s : {&unhashed, &hashed})
        for (std::size_t i = 1; i < s->size(); i++)
            EXPECT_TRUE((*s)[i - 1].hits > (*s)[i].hits ||
                        ((*s)[i - 1].hits == (*s)[i].hits && (*s)[i - 1].line <= (*s)[i].line));
    for (const ItemRow& r : items) {
        if (r.text == "ad.example.invalid/") {
            EXPECT_EQ(r.line, 3);
            EXPECT_EQ(r.hits, 2);
        } else if (r.text == "banner") {
            EXPECT_EQ(r.hits, 2); // the excluded lookup matched it too
            EXPECT_GE(r.scans, r.hits);
        } else if (r.text == "tracker&lt;x&gt;") {
            EXPECT_EQ(r.hits, 0);
        } else {
            // Only the entry added at run time is left for this branch; with no file line to show,
            // its text is a placeholder.
            EXPECT_EQ(r.text, "(unknown)");
        }
    }
}

TEST_F(InfoBlockListsTest, PagesThatFallBackToTheSummary) {
    ASSERT_GE(Load("ads", "ad.example.invalid/\n"), 0);
    ASSERT_GE(Load("gone", "gone.invalid/\n"), 0);
    // The list stays loaded, but its page takes the entry texts from the file, so removing the
    // file after loading makes just this page fail.
    std::remove(PathOf("gone.txt").c_str());
    EXPECT_EQ(ListPage("no-such-list"), "(failed)");
    EXPECT_EQ(ListPage("gone"), "(failed)"); // its file cannot be read
    EXPECT_NE(ListPage("ads"), "(failed)");
}

TEST_F(InfoBlockListsTest, ABlockersListShowsItsFormatCountsAndHits) {
    const int l = Load("easy", "[Adblock Plus 2.0]\n||ads.example^\n@@||ads.example/ok/\n/banner/*\n"
                               "x.org##.ad\n||p.example^$popup\n");
    ASSERT_GE(l, 0);
    // Here the end is that of the whole address: "ads.example/a" has 13 characters.
    EXPECT_EQ(test::LookupEnd(l, "ads.example/a"), 13);
    EXPECT_EQ(test::LookupEnd(l, "ads.example/b"), 13);
    // The blocking filter matches this address too before the exception lets it through, which
    // brings its hits to 3.
    EXPECT_EQ(test::LookupEnd(l, "ads.example/ok/c"), -1);
    EXPECT_NE(ListsPage().find("<td class='bl c3'>4</td><td class='bl c4'>0</td><td class='bl c5'>0</td>"
                               "<td class='bl c6'>Adblock Plus syntax</td>"),
              std::string::npos);
    const std::string page = ListPage("easy");
    EXPECT_EQ(page.rfind("<h2 class='ld'>Information for List easy</h2><p>\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("Network filters: 2, exceptions: 1, element hiding: 1, skipped: 1,"),
              std::string::npos)
        << page;
    // Most hits first; filters that never matched are left out.
    const std::string rows =
        "<tr><td class='ld c1'>2</td><td class='ld c3'>3</td><td class='ld c6'>||ads.example^"
        "</td></tr>\r\n<tr><td class='ld c1'>3</td><td class='ld c3'>1</td>"
        "<td class='ld c6'>@@||ads.example/ok/</td></tr>\r\n</table>";
    // The expected text runs on to the table's end, so a further row after these two would make it
    // fail.
    EXPECT_NE(page.find(rows), std::string::npos) << page;
    EXPECT_EQ(page.find("/banner/"), std::string::npos);
}

} // namespace
} // namespace sievo
