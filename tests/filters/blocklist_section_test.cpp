// The [Blocklists] section, the menus built from the table, and the hooks that connect
// $LST to the lists.

#include "filters/blocklist_fixture.h"

#include "match/list_hooks.h"
#include "platform/posix.h"
#include "platform/program_folder.h"

#include <cstdio>

namespace sievo::test {
namespace {

// Points the program folder at the test's temporary folder, so that section paths beginning with
// ".." resolve inside it, and passes section text through temporary streams.
class BlockListSection : public BlockListTest {
protected:
    void SetUp() override {
        BlockListTest::SetUp();
        SetProgramFolder(dir.slash());
    }
    void TearDown() override {
        // The program folder setting outlives the test object, so it is put back for tests that
        // run later in the same process.
        SetProgramFolder(ExeFolder());
        BlockListTest::TearDown();
    }
    // Runs the section reader over text, as the loader hands it the stream after the header.
    void ReadSection(const std::string& text) {
        std::FILE* f = std::tmpfile();
        std::fputs(text.c_str(), f);
        // A stream that was just written must be repositioned before it can be read, and the
        // reader has to start at the first byte.
        std::rewind(f);
        ReadBlocklistsSection(f);
        std::fclose(f);
    }
    std::string WriteSection() {
        std::FILE* f = std::tmpfile();
        WriteBlocklistsSection(f);
        std::rewind(f);
        std::string s;
        // c is an int so that EOF stays distinct from a byte of value 0xFF.
        for (int c; (c = std::fgetc(f)) != EOF;)
            s += static_cast<char>(c);
        std::fclose(f);
        return s;
    }
};

TEST_F(BlockListSection, ReadsListsUpToTheNextSection) {
    dir.Write("lists/ads.txt", "ads.example/\n");
    TempDir outside;
    std::string other = outside.Write("other.txt", "other.example/\n");
    // Keys match in either case, values may be quoted or bare, and blank lines and unknown keys
    // are passed over. "[Patterns]" ends the section, so List.After is not read.
    ReadSection("List.Ads = \"..\\lists\\ads.txt\"\n"
                "\n"
                "list.Other = " +
                other +
                "\n"
                "Something = else\n"
                "List.Missing = ../none.txt\n"
                "[Patterns]\n"
                "List.After = ../lists/ads.txt\n");
    int ads = FindBlockList("ads", 0);
    int oth = FindBlockList("other", 0);
    ASSERT_GE(ads, 0);
    ASSERT_GE(oth, 0);
    // The leading ".." stands for the program folder itself, not its parent, and backslashes
    // become slashes.
    EXPECT_EQ(List(ads).path, dir.slash() + "lists/ads.txt");
    EXPECT_EQ(LookupEnd(ads, "ads.example/"), 12);
    EXPECT_EQ(LookupEnd(oth, "other.example/"), 14);
    EXPECT_FALSE(List(FindBlockList("missing", 0)).Has(kBlLoaded));
    EXPECT_EQ(FindBlockList("after", 0), -1);
    EXPECT_EQ(ui.Boxes().size(), 1u);
}

TEST_F(BlockListSection, WrittenSectionReadsBackTheSameLists) {
    std::string inside = dir.Write("lists/ads.txt", "ads.example/\n");
    TempDir outside;
    std::string other = outside.Write("o.txt", "o.example/\n");
    ASSERT_EQ(LoadBlockList("Ads", inside.c_str()), 1);
    ASSERT_EQ(LoadBlockList("Other", other.c_str()), 1);
    EXPECT_FALSE(LoadBlockList("Broken", (dir.slash() + "none.txt").c_str()));
    (void)AppendBlockList(FindBlockList("Mem", 1), "x/", 0); // setup

    // Broken has no readable file and Mem no file at all, so neither is written. A path inside the
    // program folder is shortened to begin with "..\", while one outside is written in full.
    std::string text = WriteSection();
    EXPECT_EQ(text, "[Blocklists]\n"
                    "List.Ads = \"..\\lists/ads.txt\"\n"
                    "List.Other = \"" +
                        other +
                        "\"\n"
                        "\n");
    // The table is emptied so that what is found afterwards comes from the text alone. The header
    // line is then cut off, because the reader expects the stream just after it.
    FreeBlockListTable();
    ReadSection(text.substr(text.find('\n') + 1));
    EXPECT_EQ(BlockListCount(), 2);
    EXPECT_EQ(List(FindBlockList("Ads", 0)).path, inside);
    EXPECT_EQ(List(FindBlockList("Other", 0)).path, other);
}

TEST_F(BlockListSection, MenusListUsableLists) {
    Load("Ads", "a/\n");
    Load("Quiet", "# noaddurl\nq/\n");
    EXPECT_FALSE(LoadBlockList("Broken", (dir.slash() + "none.txt").c_str()));
    (void)AppendBlockList(FindBlockList("Mem", 1), "x/", 0); // setup

    // Ids count up from the given base, 8256 for Ads and 8257 for Quiet; Broken and Mem get no
    // item.
    auto all = BlockListMenu(8256, kMenuWithFile);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, 8256);
    EXPECT_EQ(all[0].label, "&Ads:\tAds.txt");
    EXPECT_EQ(all[1].id, 8257);
    EXPECT_EQ(all[1].label, "&Quiet:\tQuiet.txt");
    // kMenuNoAddUrl leaves out Quiet, whose first line set kBlNoAddUrl. Without kMenuWithFile the
    // label is the name alone.
    auto addable = BlockListMenu(8000, kMenuNoAddUrl);
    ASSERT_EQ(addable.size(), 1u);
    EXPECT_EQ(addable[0].label, "&Ads");
    EXPECT_TRUE(BlockListHasFile(-1));
    EXPECT_TRUE(BlockListHasFlags(1, kBlNoAddUrl));
    EXPECT_EQ(BlockListFileName(0), "Ads.txt");
}

TEST_F(BlockListSection, HooksReachTheLists) {
    InstallBlockListHooks();
    int l = Load("hooked", "h.example/\n");
    EXPECT_EQ(HookFindBlockList(" HOOKED ", 0), l);
    EXPECT_EQ(HookAppendBlockList(l, "i.example/", 0), 1);
    std::string text = "i.example/";
    MatchState st{};
    st.position = text.c_str();
    st.end = text.c_str() + text.size();
    st.read_pos = const_cast<char*>(st.end) + 1;
    // The result points just past the matched text, here all ten characters. The entry was added
    // through the hook alone, so a match shows that both hooks reach the same list.
    EXPECT_EQ(HookMatchBlockList(l, st), st.end);
    // The hooks are global and are cleared so that later tests do not run with them installed.
    gBlockListHooks = {};
}

} // namespace
} // namespace sievo::test
