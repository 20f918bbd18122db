// Reading blocklist files: entries, comments, continuation lines, header keywords, exclusions,
// reloading only what changed, and the table's names.

#include "filters/blocklist_fixture.h"

#include <cstdio>
#include <cstring>

namespace sievo::test {
namespace {

using BlockListLoad = BlockListTest;

// LookupEnd gives the offset just past the match, or -1 when no entry matches, so the expected 20
// is the length of "second.example/path/" (15 + 5). item_count counts joined entries while
// line_count counts physical lines, blanks and comments included: 3 entries from 8 lines.
TEST_F(BlockListLoad, EntriesCommentsAndContinuationLines) {
    int l = Load("ads", "# a comment\n"
                        "\n"
                        "first.example/\r\n"
                        "second.exa\n"
                        "  mple/\n"
                        "\tpath/\n"
                        "   \n"
                        "third.example/\n");
    ASSERT_GE(l, 0);
    EXPECT_EQ(List(l).item_count, 3);
    EXPECT_EQ(List(l).line_count, 8);
    EXPECT_TRUE(List(l).Has(kBlLoaded));

    // The pieces of an entry join without separator; the entry keeps its first line.
    EXPECT_EQ(LookupEnd(l, "second.example/path/x"), 20);
    // The first physical line is no entry by itself, so its text without the continuation finds
    // nothing.
    EXPECT_EQ(LookupEnd(l, "second.exa"), -1);
    EXPECT_EQ(LookupEnd(l, "FIRST.example/"), 14);
    EXPECT_EQ(LookupEnd(l, "third.example/"), 14);
    EXPECT_EQ(LookupEnd(l, "fourth.example/"), -1);

    BlockItem* first = List(l).unhashed.first.load();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->line, 3);
    EXPECT_EQ(first->file_offset, 13); // after "# a comment\n\n"
    // Completed by the blank continuation line that followed it: the offset is not kept.
    BlockItem* second = first->next.load();
    EXPECT_EQ(second->line, 4);
    EXPECT_EQ(second->file_offset, -1);
    BlockItem* third = second->next.load();
    EXPECT_EQ(third->line, 8);
    // Offsets count raw bytes, with the carriage return and the newlines: 13 + 16 + 11 + 8 + 7 + 4
    // = 59.
    EXPECT_EQ(third->file_offset, 59);
}

TEST_F(BlockListLoad, ContinuationCutShortByACommentHasNoOffset) {
    // The indented "# note" is taken as a comment, not as more of the entry, so nothing of it is
    // joined to alpha/beta/. gamma/ then starts at 7 + 7 + 8 = 22 and keeps its offset.
    int l = Load("c", "alpha/\n beta/\n # note\ngamma/\n");
    ASSERT_GE(l, 0);
    EXPECT_EQ(List(l).item_count, 2);
    EXPECT_EQ(LookupEnd(l, "alpha/beta/"), 11);
    EXPECT_EQ(List(l).unhashed.first.load()->file_offset, -1);
    EXPECT_EQ(List(l).unhashed.first.load()->next.load()->file_offset, 22);
}

TEST_F(BlockListLoad, HeaderKeywordsCountOnlyInTheFirstFiveLines) {
    struct Case {
        // Counted from 1; the comment is placed there by writing line - 1 filler entries before
        // it.
        int line;
        const char* comment;
        uint32_t bit;
        bool set;
    } cases[] = {
        {3, "# NoHash please", kBlNoHash, true},
        {6, "# nohash", kBlNoHash, false},
        {1, "# JUNKBUSTER list", kBlJunkbuster, true},
        {5, "#noaddurl,noappend", kBlNoAddUrl | kBlNoAppend, true},
        {2, "# noUrlHash noPreHash", kBlNoUrlHash | kBlNoPreHash, true},
        {4, "example.com/ # nohash", kBlNoHash, false}, // not a comment line
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string text;
        for (int i = 1; i < c.line; ++i)
            text += "entry" + std::to_string(i) + ".example/\n";
        text += std::string(c.comment) + "\nlast.example/\n";
        // Each case writes a file of its own but loads it into the same list "k", so flags must
        // not survive from the file before: the first case sets kBlNoHash and the second expects
        // it gone.
        int l = Load("k", text, "k" + std::to_string(n++) + ".txt");
        ASSERT_GE(l, 0) << c.comment;
        EXPECT_EQ((List(l).flags & c.bit) == c.bit, c.set) << c.comment << " on line " << c.line;
        // For a mask of two flags the comparison above would also pass with just one of them set;
        // this asks that none is.
        if (!c.set) {
            EXPECT_EQ(List(l).flags & c.bit, 0u) << c.comment;
        }
    }
}

TEST_F(BlockListLoad, ExclusionsCancelAMatch) {
    // A leading ~ makes the entry an exclusion. It is kept in the separate exclude chain but still
    // counts in item_count, hence 2 items and a chain of 1.
    int l = Load("x", "[^/:]++tracker.example/\n~[^/:]++tracker.example/keep/\n");
    ASSERT_GE(l, 0);
    EXPECT_EQ(List(l).item_count, 2);
    EXPECT_EQ(ChainLength(List(l).exclude), 1);
    EXPECT_GE(LookupEnd(l, "www.tracker.example/ads/x.gif"), 0);
    EXPECT_EQ(LookupEnd(l, "www.tracker.example/keep/page.html"), -1);
    // Just the /keep/ lookup matched the exclusion; the /ads/ lookup before it left the counter
    // alone.
    EXPECT_EQ(List(l).exclude.first.load()->hits.load(), 1);
}

TEST_F(BlockListLoad, BadEntriesAreDroppedSilently) {
    // The unclosed group and the empty set are left out and reading goes on with the next line, so
    // good.example/ and also.good/ remain.
    int l = Load("bad", "good.example/\n(unclosed\n[]\nalso.good/\n");
    ASSERT_GE(l, 0);
    EXPECT_EQ(List(l).item_count, 2);
    EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(BlockListLoad, LongLinesGoOnAsTheNextLine) {
    // The first line is cut after kBlockLineMax characters and the rest is handled as a line of
    // its own, which makes three lines and three entries. Since "b/" does not start with a blank,
    // it is a new entry rather than a continuation.
    std::string a(kBlockLineMax, 'a');
    int l = Load("long", a + "b/\nnext/\n");
    ASSERT_GE(l, 0);
    EXPECT_EQ(List(l).line_count, 3);
    EXPECT_EQ(List(l).item_count, 3);
    EXPECT_EQ(LookupEnd(l, "b/"), 2);
}

TEST_F(BlockListLoad, TrailingControlAndHighBytesAreCut) {
    int l = Load("t", "abc/\x01\x80\xff  \n");
    ASSERT_GE(l, 0);
    // The cut takes the spaces as well as the control and high bytes, leaving the four characters
    // "abc/" as the entry.
    EXPECT_EQ(LookupEnd(l, "abc/"), 4);
}

TEST_F(BlockListLoad, MissingFileReportsAndLeavesTheListUnloaded) {
    std::string path = PathOf("nope.txt");
    // A failed load returns 0 but still puts the name in the table, so the FindBlockList call
    // below finds it without being allowed to create it.
    EXPECT_EQ(LoadBlockList("gone", path.c_str()), 0);
    auto boxes = ui.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error opening block file...\n" + path);
    EXPECT_EQ(boxes[0].title, kAppErrorTitle);
    int l = FindBlockList("gone", 0);
    ASSERT_GE(l, 0);
    EXPECT_FALSE(List(l).Has(kBlLoaded));
    EXPECT_EQ(LookupEnd(l, "anything"), -1);
}

TEST_F(BlockListLoad, ReloadReadsOnlyChangedFiles) {
    int a = Load("a", "one.example/\n");
    int b = Load("b", "two.example/\n");
    // Times are set by hand because two writes in quick succession could carry the same file time,
    // and the outcome would then depend on the clock.
    SetFileTime(PathOf("a.txt"), 1000000);
    SetFileTime(PathOf("b.txt"), 1000000);
    ReloadBlockfiles(); // both times differ from what was read: both read again
    EXPECT_EQ(LookupEnd(a, "one.example/"), 12);

    // Same time, new text: not read again.
    dir.Write("a.txt", "three.example/\n");
    SetFileTime(PathOf("a.txt"), 1000000);
    // Touched: read again.
    dir.Write("b.txt", "four.example/\n");
    SetFileTime(PathOf("b.txt"), 1000001);
    ReloadBlockfiles();
    EXPECT_EQ(LookupEnd(a, "one.example/"), 12);
    EXPECT_EQ(LookupEnd(a, "three.example/"), -1);
    EXPECT_EQ(LookupEnd(b, "two.example/"), -1);
    EXPECT_EQ(LookupEnd(b, "four.example/"), 13);
    EXPECT_TRUE(ui.Boxes().empty());

    // Loading the same unchanged file by name also reads nothing.
    dir.Write("b.txt", "five.example/\n");
    SetFileTime(PathOf("b.txt"), 1000001);
    // The result 1 reports success even though nothing was read: the old four.example/ entry still
    // matches.
    EXPECT_EQ(LoadBlockList("b", PathOf("b.txt").c_str()), 1);
    EXPECT_EQ(LookupEnd(b, "four.example/"), 13);
}

TEST_F(BlockListLoad, FileThatVanishesIsUnloadedOnReload) {
    int l = Load("v", "one.example/\n");
    std::remove(PathOf("v.txt").c_str());
    ReloadBlockfiles();
    // The loaded flag goes but the slot keeps its name, and the failed open raises one box.
    EXPECT_FALSE(List(l).Has(kBlLoaded));
    EXPECT_EQ(List(l).name, "v");
    EXPECT_EQ(ui.Boxes().size(), 1u);
}

TEST_F(BlockListLoad, FindBlockListNames) {
    // With 1 as second argument a missing name is created, with 0 it is only looked up. Blanks
    // around the name are trimmed; its case is stored as given but ignored when comparing.
    int a = FindBlockList("  Ads\t", 1);
    ASSERT_EQ(a, 0);
    EXPECT_EQ(BlockListAt(a)->name, "Ads");
    EXPECT_EQ(FindBlockList("ADS", 0), a);
    EXPECT_EQ(FindBlockList("other", 0), -1);
    EXPECT_EQ(FindBlockList("other", 1), 1);
    // A name of exactly kBlockListNameMax characters is still accepted. One character more, or
    // blanks alone, gives -1 and takes no slot, so the count below stays at 3.
    EXPECT_EQ(FindBlockList(std::string(kBlockListNameMax, 'n').c_str(), 1), 2);
    EXPECT_EQ(FindBlockList(std::string(kBlockListNameMax + 1, 'n').c_str(), 1), -1);
    EXPECT_EQ(FindBlockList("   ", 1), -1);
    EXPECT_EQ(BlockListCount(), 3);
}

TEST_F(BlockListLoad, TableHoldsAtMost256Lists) {
    // Slots are handed out in order from 0, so each new list's number equals i. Once the table is
    // full a new name is refused with a box, and the lists already there can still be found.
    for (int i = 0; i < kMaxBlockLists; ++i)
        ASSERT_EQ(FindBlockList(("l" + std::to_string(i)).c_str(), 1), i);
    EXPECT_EQ(FindBlockList("one more", 1), -1);
    auto boxes = ui.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Can't expand blocklist");
    EXPECT_EQ(FindBlockList("l255", 0), 255);
}

TEST_F(BlockListLoad, LookupsOutsideTheTableOrOnUnloadedListsFindNothing) {
    EXPECT_EQ(LookupEnd(-1, "x"), -1);
    // The table is still empty, so 7 lies past its end just as -1 lies before its start.
    EXPECT_EQ(LookupEnd(7, "x"), -1);
    int l = FindBlockList("empty", 1);
    EXPECT_EQ(LookupEnd(l, "x"), -1);
}

TEST_F(BlockListLoad, ApplyingTheDialogTableUnloadsListsNoLongerNamed) {
    int a = Load("a", "one.example/\n");
    int b = Load("b", "two.example/\n");
    dir.Write("c.txt", "three.example/\n");
    // The rows name b and c but not a. List a loses its path and loaded flag yet keeps its name
    // and slot, so the numbers a and b stay valid. List b remains loaded with no stale mark, and c
    // is created and read.
    ApplyBlockListRows({{"b", PathOf("b.txt")}, {"c", PathOf("c.txt")}});
    EXPECT_FALSE(List(a).Has(kBlLoaded));
    EXPECT_EQ(List(a).name, "a");
    EXPECT_TRUE(List(a).path.empty());
    EXPECT_TRUE(List(b).Has(kBlLoaded));
    EXPECT_FALSE(List(b).Has(kBlStale));
    int c = FindBlockList("c", 0);
    EXPECT_EQ(LookupEnd(c, "three.example/"), 14);
}

} // namespace
} // namespace sievo::test
