/*
 * Tests the working copy in which filters are edited before they become the live configuration.
 * The fixture fills the global live lists from fixed text; a test opens a FilterWorkList on one of
 * them, edits its rows by position and then either lets it go out of scope or calls FiltersCommit.
 * The live lists are compared as written text or as joined names, so a stray change in content or
 * order shows. The lists, SettingsFlags and the count of running filter passes are global, so a
 * test has to leave them as the next one expects.
 */
#include "core/settings_flags.h"
#include "filters/filter_work_list.h"
#include "filters/header_filters.h"
#include "filters/web_filters.h"
#include "match/web_filters_in_use.h"
#include "platform/lock_table.h"
#include "proxy/header_filters_in_use.h"
#include "support/recording_ui.h"
#include "support/text_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace sievo {
namespace {

using test::TextStream;
using test::Written;

const char* kWebText =
    "Name = \"one\"\nActive = TRUE\nLimit = 256\nMatch = \"<b>\"\nReplace = \"<i>\"\n\n"
    "Name = \"two\"\nActive = FALSE\nLimit = 256\nMatch = \"<u>\"\n\n"
    "Name = \"three\"\nActive = TRUE\nURL = \"example.com/\"\nLimit = 256\nMatch = \"<s>\"\n\n"
    "Name = \"four\"\nActive = TRUE\nLimit = 256\nMatch = \"<p>\"\n\n";
// The keys are already in sorted order, so rows 0 to 2 are Accept, Server and Via; each has a
// different pair of In and Out marks.
const char* kHeaderText = "In = FALSE\nOut = TRUE\nKey = \"Accept: a\"\nMatch = \"*\"\nReplace = \"x\"\n\n"
                          "In = TRUE\nOut = FALSE\nKey = \"Server: b\"\nMatch = \"*\"\n\n"
                          "In = TRUE\nOut = TRUE\nKey = \"Via: c\"\n\n";

// The live lists read from the texts above, freed at the end; prompts are answered by `ui`.
class WorkListTest : public ::testing::Test {
protected:
    // Clearing SettingsFlags last makes a kSfConfigChanged seen later the work of the test's own
    // edits, not of loading.
    void SetUp() override {
        TextStream w(kWebText);
        ASSERT_EQ(ReadWebFilters(w.get(), 0, 0, WebFilterList), 4);
        TextStream h(kHeaderText);
        ASSERT_EQ(ReadHeaderFilters(h.get(), 0, 0, HeaderFilterList), 3);
        SettingsFlags = 0;
    }
    void TearDown() override {
        FreeWebFilters();
        FreeHeaderFilters();
    }
    static std::string Live() {
        return Written([](std::FILE* f) { WriteWebFilters(f); }) +
               Written([](std::FILE* f) { WriteHeaderFilters(f); });
    }
    static std::string Names(FilterSet s) {
        std::string n;
        for (Pattern* p = LiveFilterList(s); p; p = p->next)
            n += (n.empty() ? "" : ",") + p->name;
        return n;
    }
    static std::unique_ptr<Pattern> Web(const char* name, const char* match) {
        auto p = std::make_unique<Pattern>();
        EXPECT_EQ(BuildWebFilter(*p, 0, name, "", match, "", 256, ""), 1);
        return p;
    }
    static std::unique_ptr<Pattern> Header(const char* key) {
        auto p = std::make_unique<Pattern>();
        EXPECT_EQ(BuildHeaderFilter(*p, kPatOut, key, "", "", ""), 1);
        return p;
    }
    test::RecordingUi ui;
    // Declared after `ui`, so it is destroyed first and does not outlive the object it points to.
    test::UiScope scope{&ui};
};

// The inner blocks matter: each work list closes at its brace without FiltersCommit, and only then
// are the live lists compared.
TEST_F(WorkListTest, ClosingWithoutCommitLeavesBothSectionsByteIdentical) {
    const std::string before = Live();
    {
        FilterWorkList w(FilterSet::Web);
        WorkListReplace(w, 0, Web("one edited", "<em>"));
        WorkListReplace(w, 0, Web("one again", "<em>")); // an edit of a record built here
        auto dupe = Web("two copy", "<u>");
        WorkListInsert(w, std::move(dupe), 1);
        // With the copy now at row 1, rows 2 and 3 are the live "two" and "three"; cutting them
        // must not unlink them from the live list.
        WorkListCut(w, {2, 3});
        WorkListCut(w, {0}); // the first cut goes to the discard list
        WorkListPaste(w, 1);
        WorkListInsert(w, Web("new", "<q>"), 0);
        EXPECT_EQ(WorkListPasteText(w, kWebText, 0), 4);
        EXPECT_TRUE(w.changed);
    }
    {
        FilterWorkList h(FilterSet::Header);
        WorkListReplace(h, 1, Header("Server: edited"));
        WorkListInsert(h, Header("X-New: 1"), 0);
        WorkListDelete(h, {0, 2});
        EXPECT_EQ(WorkListPasteText(h, std::string("[HTTP headers]\n") + kHeaderText, 0), 3);
    }
    EXPECT_EQ(Live(), before);
    EXPECT_EQ(Names(FilterSet::Web), "one,two,three,four");
    EXPECT_TRUE(ui.Boxes().empty());
}

// Cutting rows 0 and 1 leaves three, four; cutting row 0 then pushes one and two to the discard
// list and holds three. Replacing four and pasting at 0 gives three, four b.
TEST_F(WorkListTest, CommitFreesOlderCutsAndPasteRestoresOnlyTheLastCut) {
    FilterWorkList w(FilterSet::Web);
    WorkListCut(w, {0, 1});
    WorkListCut(w, {0}); // "three"
    EXPECT_EQ(w.cut.size(), 1u);
    EXPECT_EQ(w.discard.size(), 2u);
    WorkListReplace(w, 0, Web("four b", "<p>"));
    WorkListPaste(w, 0);
    // Records set aside still count: the four that were read plus the replacement "four b" make 5,
    // and the commit brings this down to the 2 rows left.
    EXPECT_EQ(w.total, 5);
    ASSERT_EQ(FiltersCommit(w), 1);
    EXPECT_EQ(Names(FilterSet::Web), "three,four b");
    EXPECT_FALSE(WebFilterList->next->Has(kPatEdited));
    EXPECT_EQ(WebFilterList->next->prev, WebFilterList);
    EXPECT_EQ(w.total, 2);
    EXPECT_TRUE(w.cut.empty() && w.discard.empty() && !w.changed);
    EXPECT_TRUE(SettingsFlags & kSfConfigChanged);
    EXPECT_TRUE(ui.Boxes().empty()) << ui.Boxes()[0].text; // the self-check held

    // A cut committed before its paste is gone for good.
    WorkListCut(w, {1});
    ASSERT_EQ(FiltersCommit(w), 1);
    EXPECT_EQ(Names(FilterSet::Web), "three");
    EXPECT_TRUE(ui.Boxes().empty());
}

// Cookie goes in at row 3, the end, so deleting row 1 still hits Server; the commit then sorts
// Cookie between Accept and Via.
TEST_F(WorkListTest, HeaderCommitKeepsTheLiveListSortedAndFreesDeletedRecords) {
    FilterWorkList h(FilterSet::Header);
    WorkListInsert(h, Header("Cookie: z"), 3);
    WorkListDelete(h, {1});
    WorkListReplace(h, 0, Header("Accept: edited"));
    ASSERT_EQ(FiltersCommit(h), 1);
    EXPECT_EQ(Names(FilterSet::Header), "Accept: edited,Cookie: z,Via: c");
    EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(WorkListTest, OnOffMarksActAtOnceAndSurviveClosing) {
    {
        FilterWorkList w(FilterSet::Web);
        WorkListToggle(w, {1, 0, 2}); // the first named row ("two", off) decides: all on
        EXPECT_FALSE(w.changed);
        FilterWorkList h(FilterSet::Header);
        // Accept has only Out, so flipping In gives both marks, and Server, which had only In,
        // gains Out.
        WorkListToggle(h, {0, 1}, kPatIn); // all get Accept's marks with In flipped
    }
    EXPECT_TRUE(SettingsFlags & kSfConfigChanged);
    int on = 0;
    for (Pattern* p = WebFilterList; p; p = p->next)
        on += p->Has(kPatActive);
    EXPECT_EQ(on, 4);
    EXPECT_EQ(HeaderFilterList->flags & (kPatIn | kPatOut), kPatIn | kPatOut);
    EXPECT_EQ(HeaderFilterList->next->flags & (kPatIn | kPatOut), kPatIn | kPatOut);
}

TEST_F(WorkListTest, CopiedRecordsPasteIntoAnotherConfigurationAsNew) {
    std::string clip;
    {
        FilterWorkList w(FilterSet::Web);
        clip = Written([&](std::FILE* f) { WriteFilterRecords(f, w, {2}); });
    }
    EXPECT_EQ(clip.rfind("[Patterns]\nName = \"three\"\n", 0), 0u) << clip;
    EXPECT_EQ(clip.find("four"), std::string::npos);

    FreeWebFilters(); // another configuration
    TextStream other("Name = \"mine\"\nLimit = 256\nMatch = \"x\"\n\n");
    ASSERT_EQ(ReadWebFilters(other.get(), 0, 0, WebFilterList), 1);
    FilterWorkList w(FilterSet::Web);
    EXPECT_EQ(WorkListPasteText(w, "some text\n" + clip, 0), 1);
    // A bare section body reads too; text without a filter gives none.
    EXPECT_EQ(WorkListPasteText(w, clip.substr(std::string("[Patterns]\n").size()), 2), 1);
    EXPECT_EQ(WorkListPasteText(w, "no filters here", 0), 0);
    ASSERT_EQ(w.rows.size(), 3u);
    EXPECT_EQ(w.rows[0]->flags & (kPatNew | kPatEdited), kPatNew | kPatEdited);
    ASSERT_EQ(FiltersCommit(w), 1);
    EXPECT_EQ(Names(FilterSet::Web), "three,mine,three");
    // The commit drops the edited mark but keeps the new mark on pasted records.
    EXPECT_EQ(WebFilterList->flags & (kPatNew | kPatEdited), kPatNew);
}

// Answers "Filters In Use!" with Retry once the in-use count has dropped, as a page ending does.
class PageEndsUi : public test::RecordingUi {
public:
    int MessageBox(const UiPrompt& p) override {
        test::RecordingUi::MessageBox(p);
        // `asked` advances only for Retry, since the test on `answer` comes first: the first Retry
        // meets the count still at 1, the second lowers it to 0 before returning.
        if (answer == 0 && ++asked == 2) (void)WebFiltersInUse(-1); // setup
        return answer;
    }
    int asked = 0;
};

TEST_F(WorkListTest, CommitWhileFilteringAsksAndGoBackChangesNothing) {
    PageEndsUi page;
    test::UiScope use(&page);
    const std::string before = Live();
    FilterWorkList w(FilterSet::Web);
    WorkListCut(w, {0});
    (void)WebFiltersInUse(1); // setup: a page is being filtered

    page.answer = 2; // Go Back
    EXPECT_EQ(FiltersCommit(w), 0);
    ASSERT_EQ(page.Boxes().size(), 1u);
    EXPECT_EQ(page.Boxes()[0].title, kFiltersInUseTitle);
    EXPECT_EQ(Live(), before);
    EXPECT_TRUE(w.changed);
    EXPECT_EQ(LocksHeldMask(), 0u);

    page.answer = 0; // Retry: the first finds the page still running, the second commits
    // The refused commit left the cut in the work list, so the same edit goes through here without
    // being repeated.
    EXPECT_EQ(FiltersCommit(w), 1);
    EXPECT_EQ(page.asked, 2);
    EXPECT_EQ(Names(FilterSet::Web), "two,three,four");
    // Adding 0 reads the count without changing it.
    EXPECT_EQ(WebFiltersInUse(0), 0);
    EXPECT_EQ(LocksHeldMask(), 0u);
}

} // namespace
} // namespace sievo
