// Growing lists at run time: file lists, noappend, log-file lists and in-memory lists.

#include "filters/blocklist_fixture.h"

#include <filesystem>

namespace sievo::test {
namespace {

using BlockListAppend = BlockListTest;

TEST_F(BlockListAppend, AddsToTheFileAndTheLoadedList) {
    int l = Load("ads", "one.example/\n");
    // The file's time is set far into the past and the reload takes it in, so the append's write
    // is sure to give the file a different time. If the list did not take note of that new time,
    // the later reload would read the file again and rebuild the items, and the pointer in added
    // would no longer match.
    SetFileTime(PathOf("ads.txt"), 1000000);
    ReloadBlockfiles();
    ASSERT_EQ(LookupEnd(l, "two.example/"), -1);
    EXPECT_EQ(AppendBlockList(l, "two.example/", 0), 1);
    EXPECT_EQ(ReadFile(PathOf("ads.txt")), "one.example/\ntwo.example/\n");
    EXPECT_EQ(LookupEnd(l, "two.example/"), 12);
    EXPECT_EQ(List(l).line_count, 2);
    BlockItem* added = List(l).unhashed.last;
    EXPECT_EQ(added->line, 2);
    EXPECT_EQ(added->file_offset, -1);
    // The list's own append is no change: the next reload keeps the items it has.
    ReloadBlockfiles();
    EXPECT_EQ(List(l).unhashed.last, added);
    EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(BlockListAppend, AnAppendIsOneLineOfTheFile) {
    int l = Load("one", "first.example/\n");
    EXPECT_EQ(AppendBlockList(l, "  two.exa\r\nmple/\n*", 0), 1);
    EXPECT_EQ(ReadFile(PathOf("one.txt")), "first.example/\ntwo.example/*\n");
    EXPECT_EQ(LookupEnd(l, "two.example/x"), 13);
    // Read again, the file holds the same entries.
    SetFileTime(PathOf("one.txt"), 1000000);
    // The changed time forces a real read, so the count of 2 shows that the entries from the file
    // replace those in memory instead of joining them.
    ReloadBlockfiles();
    EXPECT_EQ(List(l).item_count, 2);
    EXPECT_EQ(LookupEnd(l, "two.example/x"), 13);
    EXPECT_EQ(LookupEnd(l, "first.example/"), 14);
}

TEST_F(BlockListAppend, NoappendKeepsTheEntryInMemoryOnly) {
    int l = Load("na", "# noappend\none.example/\n");
    ASSERT_TRUE(List(l).Has(kBlNoAppend));
    EXPECT_EQ(AppendBlockList(l, "two.example/", 0), 1);
    EXPECT_EQ(ReadFile(PathOf("na.txt")), "# noappend\none.example/\n");
    EXPECT_EQ(LookupEnd(l, "two.example/"), 12);
    // The add-URL dialog forces the write.
    EXPECT_EQ(AppendBlockList(l, "three.example/", 1), 1);
    // A forced write adds just the entry it was given; two.example/, held in memory from the
    // earlier call, does not follow it into the file.
    EXPECT_EQ(ReadFile(PathOf("na.txt")), "# noappend\none.example/\nthree.example/\n");
}

TEST_F(BlockListAppend, ListWithoutAFileBecomesAnInMemoryList) {
    // The 1 asks for a record even though nothing was loaded under this name; the fixture's Load
    // passes 0, as its record already exists.
    int l = FindBlockList("mem", 1);
    EXPECT_EQ(LookupEnd(l, "seen.example/"), -1);
    EXPECT_EQ(AppendBlockList(l, "seen.example/", 0), 1);
    EXPECT_TRUE(List(l).Has(kBlLoaded | kBlInMemory));
    EXPECT_EQ(LookupEnd(l, "seen.example/page"), 13);
    // Never reloaded, never offered in menus, never written to the configuration.
    ReloadBlockfiles();
    EXPECT_EQ(LookupEnd(l, "seen.example/page"), 13);
    EXPECT_TRUE(BlockListMenu(8000, 0).empty());
    EXPECT_FALSE(BlockListHasFile(l));
}

TEST_F(BlockListAppend, LogFileListsOnlyWrite) {
    int l = Load("log", "# logfile\nnot.loaded/\n");
    ASSERT_TRUE(List(l).Has(kBlLogFile | kBlLoaded));
    EXPECT_EQ(List(l).item_count, 0);
    EXPECT_EQ(AppendBlockList(l, "first line", 0), 1);
    EXPECT_EQ(AppendBlockList(l, "second line", 0), 1);
    EXPECT_NE(List(l).append_file, nullptr);
    // The text is read back while append_file is still open, so an append has to push its line out
    // to the file and not leave it in a buffer.
    EXPECT_EQ(ReadFile(PathOf("log.txt")), "# logfile\nnot.loaded/\nfirst line\nsecond line\n");
    EXPECT_EQ(LookupEnd(l, "first line"), -1);
    EXPECT_EQ(LookupEnd(l, "not.loaded/"), -1);
    // A log file is never read again.
    SetFileTime(PathOf("log.txt"), 1000000);
    ReloadBlockfiles();
    EXPECT_NE(List(l).append_file, nullptr);
    // Opening it for the user closes the held file first.
    EXPECT_EQ(OpenBlockListFile(l), 1);
    EXPECT_EQ(List(l).append_file, nullptr);
    ASSERT_EQ(ui.Opened().size(), 1u);
    EXPECT_EQ(ui.Opened()[0], PathOf("log.txt"));
}

TEST_F(BlockListAppend, BadWildcardsAreReportedAndNotCounted) {
    int l = Load("w", "one.example/\n");
    // The result is 1 although the entry is refused; the message box and the unchanged counts are
    // what tell the two outcomes apart.
    EXPECT_EQ(AppendBlockList(l, "(broken", 0), 1);
    auto boxes = ui.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Syntax Error");
    EXPECT_EQ(boxes[0].text, "There was an error in processing\nthe wildcards for this URL.\n");
    EXPECT_EQ(List(l).line_count, 1);
    EXPECT_EQ(List(l).item_count, 1);
}

TEST_F(BlockListAppend, FailedFileWriteStillAddsInMemory) {
    TempDir other;
    std::string path = other.Write("sub/f.txt", "one.example/\n");
    ASSERT_EQ(LoadBlockList("f", path.c_str()), 1);
    int l = FindBlockList("f", 0);
    // The whole folder goes, not just the file: opening for append would simply create a missing
    // file again, and no error would come up.
    std::filesystem::remove_all(other.path() + "/sub");
    EXPECT_EQ(AppendBlockList(l, "two.example/", 0), 1);
    auto boxes = ui.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "File Error");
    EXPECT_EQ(boxes[0].text, "Error opening block file to append URL");
    EXPECT_EQ(LookupEnd(l, "two.example/"), 12);
}

TEST_F(BlockListAppend, NoRecordNoAppend) {
    EXPECT_EQ(AppendBlockList(0, "x", 0), 0);
    EXPECT_EQ(AppendBlockList(-1, "x", 1), 0);
}

} // namespace
} // namespace sievo::test
