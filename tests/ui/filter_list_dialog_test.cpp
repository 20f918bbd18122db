// The filter list dialogs and editors: refused records, the clipboard between two
// configurations, closing with changes, and the busy mark a URL-command load looks at.
#include "ui_fixture.h"

#include "filters/header_filters.h"
#include "filters/web_filters.h"
#include "support/text_stream.h"
#include "ui/filter_editors.h"
#include "ui/filter_list_dialog.h"

#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace sievo::test {
namespace {

// Tests the filter list dialog and the filter editor against a live list of two web filters,
// "bold" (on) and "italic" (off). The dialog edits a work list, so a cut or paste reaches
// WebFilterList only when it is applied, and closing without that drops it. Ticking a row is the
// exception and changes the live filter at once. Load() replaces the live list and has to run
// before the dialog that should show it is built.
class FilterDialogTest : public QtFixture {
protected:
    void SetUp() override {
        QtFixture::SetUp();
        Load("Name = \"bold\"\nActive = TRUE\nLimit = 256\nMatch = \"<b>\"\n\n"
             "Name = \"italic\"\nActive = FALSE\nLimit = 256\nMatch = \"<i>\"\n\n");
    }
    void TearDown() override {
        QtFixture::TearDown();
        FreeWebFilters();
        FreeHeaderFilters();
    }
    // Frees the live list first, then reads the records from memory as if they came from a
    // configuration, so the text passed in is the whole new list.
    static void Load(const std::string& web) {
        FreeWebFilters();
        TextStream s(web);
        (void)ReadWebFilters(s.get(), 0, 0, WebFilterList); // setup
    }
    // Compares column 1, which holds the name; column 0 holds the check box. Gives the first
    // match, or null once no row has that name, which the tests use to prove a cut.
    static QTreeWidgetItem* Row(FilterListDialog& d, const QString& name) {
        for (int i = 0; i < d.List()->topLevelItemCount(); ++i)
            if (d.List()->topLevelItem(i)->text(1) == name) return d.List()->topLevelItem(i);
        return nullptr;
    }
    // Joins the text of the labels in the prompt, so a comparison for equality also fails if the
    // prompt shows anything more.
    static QString PromptText(PromptDialog* p) {
        QString all;
        for (QLabel* l : p->findChildren<QLabel*>())
            all += l->text();
        return all;
    }
};

TEST_F(FilterDialogTest, RefusedRecordsNameTheFaultAndFocusTheField) {
    struct Case {
        const char* match;
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {"", "There's nothing to match!", "Must include a matching expression"},
        {"(abc", "Syntax Error", "Error in Matching Expression\nCheck for mis-matched [] or ()"}};
    for (const Case& c : cases) {
        // A new work list for each case keeps the expected size at the two loaded filters.
        FilterWorkList w(FilterSet::Web);
        WebFilterEditor editor(w, EditMode::New, 0);
        editor.show();
        auto* name = editor.findChild<QLineEdit*>("c1011");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), "New HTML filter");
        auto* match = editor.findChild<QPlainTextEdit*>("c1017");
        match->setPlainText(c.match);
        // The focus is moved away from the match field, so finding it there afterwards proves that
        // the refusal put it back.
        name->setFocus();
        QString seen;
        // The prompt holds up the click on OK, so its answer is queued first. If no prompt comes,
        // seen stays empty and the comparison below fails.
        QTimer::singleShot(0, [&] {
            if (PromptDialog* p = WaitForPrompt(c.title)) {
                seen = PromptText(p);
                ButtonOf(p, "OK")->click();
            }
        });
        editor.findChild<QPushButton*>("c1")->click();
        EXPECT_EQ(seen, c.text) << c.match;
        EXPECT_TRUE(editor.isVisible()) << c.match;
        EXPECT_EQ(editor.focusWidget(), match) << c.match;
        EXPECT_EQ(w.rows.size(), 2u) << c.match; // a refused filter never reaches the list
    }
    // The live list still ends after its second filter.
    EXPECT_EQ(WebFilterList->next->next, nullptr);
}

TEST_F(FilterDialogTest, CopiedFilterPastesIntoAnotherConfigurationInTheNewColour) {
    {
        // The inner block destroys this dialog before the list is replaced, so the paste below can
        // draw on the clipboard alone.
        FilterListDialog a(FilterSet::Web);
        Row(a, "italic")->setSelected(true);
        a.CopyToClipboard();
    }
    // Carriage returns are taken out so that the check holds for either kind of line end.
    EXPECT_TRUE(QApplication::clipboard()->text().remove('\r').startsWith("[Patterns]\nName = \"italic\""))
        << QApplication::clipboard()->text().toStdString();
    Load("Name = \"other\"\nActive = TRUE\nLimit = 256\nMatch = \"x\"\n\n"); // another configuration
    FilterListDialog b(FilterSet::Web);
    // The current row decides where the paste lands: "other" is on row 0, so "italic" takes row 0
    // and "other" moves to row 1.
    b.List()->setCurrentItem(Row(b, "other"));
    b.PasteFromClipboard();
    QTreeWidgetItem* pasted = Row(b, "italic");
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(b.List()->indexOfTopLevelItem(pasted), 0); // before the caret row
    EXPECT_EQ(pasted->foreground(1).color(), QColor(200, 0, 0));
    EXPECT_NE(Row(b, "other")->foreground(1).color(), QColor(200, 0, 0));
    EXPECT_TRUE(b.findChild<QPushButton*>("c3")->isEnabled());

    // Text without a filter record brings up a prompt and must leave the two rows as they are.
    QApplication::clipboard()->setText("nothing useful");
    ClickWhenOpen("No filters found!", "OK");
    b.PasteFromClipboard();
    EXPECT_EQ(b.List()->topLevelItemCount(), 2);
}

TEST_F(FilterDialogTest, RowsShowOnOffNewAndEditedMarks) {
    FilterListDialog d(FilterSet::Web);
    EXPECT_TRUE(Row(d, "bold")->font(1).bold());
    EXPECT_EQ(Row(d, "italic")->checkState(0), Qt::Unchecked);
    d.Clicked(Row(d, "italic"), 0); // on at once, without the dialog's changed mark
    EXPECT_TRUE(WebFilterList->next->Has(kPatActive));
    EXPECT_TRUE(Row(d, "italic")->font(1).bold());
    EXPECT_FALSE(d.Work().changed);
    d.List()->setCurrentItem(Row(d, "bold"));
    // With "bold" gone, "italic" is on row 0 and becomes the caret row, so the paste puts "bold"
    // back in front of it.
    d.Cut();
    EXPECT_EQ(Row(d, "bold"), nullptr);
    d.Paste();
    EXPECT_NE(Row(d, "bold"), nullptr);
    EXPECT_TRUE(d.findChild<QPushButton*>("c3")->isEnabled());
    d.findChild<QPushButton*>("c3")->click(); // Apply
    EXPECT_FALSE(d.findChild<QPushButton*>("c3")->isEnabled());
    EXPECT_EQ(WebFilterList->name, "bold"); // pasted at the caret, on row 0
    EXPECT_EQ(WebFilterList->next->name, "italic");
}

TEST_F(FilterDialogTest, ClosingWithChangesAsksFirstAndForgetsThem) {
    FilterListDialog d(FilterSet::Web);
    d.show();
    d.List()->setCurrentItem(Row(d, "bold"));
    d.Cut();
    // The first try to close is called off and the dialog must stay; the second discards the cut.
    ClickWhenOpen(kDiscardTitle, "&Keep Editing");
    d.findChild<QPushButton*>("c2")->click();
    EXPECT_TRUE(d.isVisible());
    ClickWhenOpen(kDiscardTitle, "&Discard");
    d.findChild<QPushButton*>("c2")->click();
    EXPECT_FALSE(d.isVisible());
    // The cut was never applied, so the live list still starts with "bold".
    EXPECT_EQ(WebFilterList->name, "bold");
}

} // namespace
} // namespace sievo::test
