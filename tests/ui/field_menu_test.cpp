// What the editors' field menus put into their fields: a chosen file's URL, a blocklist
// reference (or the list's file opened), and the selection in or out of Base64.
#include "ui_fixture.h"

#include "filters/blocklist.h"
#include "support/text_stream.h"
#include "ui/filter_editors.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <memory>

namespace sievo::test {
namespace {

// Opens the field menus of the web and header filter editors and checks the text that a chosen
// entry leaves behind. A test gets a field from a newly built editor, gives it text with a caret
// or selection, runs the menu entry and reads the text back. Setting and reading work on
// single-line and multi-line fields alike, so one table of cases can cover fields of both editors.
// The blocklist entries also depend on the global blocklist table, which the fixture frees after
// each test.
class FieldMenuTest : public QtFixture {
protected:
    void TearDown() override {
        QtFixture::TearDown();
        FreeBlockListTable();
    }
    // The web editor or the header editor, shown, and its field with the given id.
    QWidget* Field(bool web, int id) {
        // Assigning the new editor deletes the one before it, so a field pointer from an earlier
        // call is no longer valid.
        if (web)
            editor = std::make_unique<WebFilterEditor>(work_web, EditMode::New, 0);
        else
            editor = std::make_unique<HeaderFilterEditor>(work_headers, EditMode::New, 0);
        editor->show();
        return editor->findChild<QWidget*>(QString("c%1").arg(id));
    }
    // Sets the field's text and selects length characters from at (0: the caret at at).
    static void Set(QWidget* field, const QString& text, int at, int length = 0) {
        if (auto* line = qobject_cast<QLineEdit*>(field)) {
            line->setText(text);
            line->setSelection(at, length);
            return;
        }
        // Whatever is not a QLineEdit is taken for a QPlainTextEdit without a check, so fields of
        // other types must not be passed.
        auto* edit = static_cast<QPlainTextEdit*>(field);
        edit->setPlainText(text);
        QTextCursor c = edit->textCursor();
        // The first call moves caret and anchor together; the second leaves the anchor at its
        // place and so selects the text between. With length 0 both stay at the same position.
        c.setPosition(at);
        c.setPosition(at + length, QTextCursor::KeepAnchor);
        // textCursor() returned a copy, so the selection takes effect only when it is set back.
        edit->setTextCursor(c);
    }
    static QString Text(QWidget* field) {
        if (auto* line = qobject_cast<QLineEdit*>(field)) return line->text();
        return static_cast<QPlainTextEdit*>(field)->toPlainText();
    }

    // Declared before editor: members are destroyed in reverse order, so the editor goes before
    // the work list it was given.
    FilterWorkList work_web{FilterSet::Web};
    FilterWorkList work_headers{FilterSet::Header};
    std::unique_ptr<QDialog> editor;
};

TEST_F(FieldMenuTest, FileUrlEntryTypesTheChosenFilesUrlAtTheCaret) {
    // The blank and the ampersand in this path show the escaping: they become %20 and %26 in the
    // URL.
    const std::string file = home.Write("My Pages/a&b.htm", "<p>page</p>");
    const QString url = QString::fromStdString("file://" + home.path() + "/My%20Pages/a%26b.htm");
    struct Case {
        bool web;
        int id;
        bool choose; // false: the file dialog is cancelled
    };
    const Case cases[] = {{true, 1018, true}, {false, 1024, true}, {false, 1024, false}};
    for (const Case& c : cases) {
        QWidget* field = Field(c.web, c.id);
        ASSERT_NE(field, nullptr) << c.id;
        // Puts the caret between a and b, so inserted text must end up between the two letters.
        Set(field, "ab", 1);
        QString title;
        QTimer poll;
        // The file dialog runs inside ChooseInMenu, so a timer has to find and answer it.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) {
                    // Stopped before the dialog is answered, so no later tick handles it a second
                    // time.
                    poll.stop();
                    title = d->windowTitle();
                    if (!c.choose) return d->reject();
                    d->selectFile(QString::fromStdString(file));
                    // accept() is protected in QFileDialog but public in QDialog; the call is
                    // virtual and still runs the file dialog's own version.
                    static_cast<QDialog*>(d)->accept();
                }
        });
        poll.start(10);
        ChooseInMenu(field, {"Insert a &File URL"});
        EXPECT_EQ(title, "Choose a File to Insert");
        EXPECT_EQ(Text(field), c.choose ? "a" + url + "b" : QString("ab")) << c.id;
    }
}

TEST_F(FieldMenuTest, BlocklistEntriesTypeAReferenceOrOpenTheListsFile) {
    const std::string ads = home.Write("ads.txt", "# ads\nbanner.invalid\n");
    const std::string trackers = home.Write("trackers.txt", "# trackers\ncount.invalid\n");
    {
        TextStream section("List.Ads = " + ads + "\nList.Trackers = " + trackers + "\n");
        // Fills the table from the section's text alone, without loading a whole configuration.
        ReadBlocklistsSection(section.get());
    }
    struct Case {
        bool web;
        int id;
    };
    const Case fields[] = {{true, 1017}, {true, 1012}, {false, 1025}, {false, 1023}};
    for (const Case& c : fields) {
        QWidget* field = Field(c.web, c.id);
        ASSERT_NE(field, nullptr) << c.id;
        Set(field, "ab", 1);
        ChooseInMenu(field, {"&Add Blocklist", "&Trackers"});
        EXPECT_EQ(Text(field), "a$LST(Trackers)b") << c.id;
        // Emptied for each field, so the comparison below sees only the file opened from this one.
        ui.opened.clear();
        ChooseInMenu(field, {"&Edit Blocklist", "&Ads:"});
        EXPECT_EQ(ui.opened, std::vector<std::string>{ads}) << c.id;
        // Opening the list's file must leave the field as the reference left it.
        EXPECT_EQ(Text(field), "a$LST(Trackers)b") << c.id;
    }

    // With no lists in the table, both submenus must be greyed.
    FreeBlockListTable();
    QWidget* field = Field(true, 1017);
    // Both start as true, so false can only have come from the menu.
    bool add = true, edit = true;
    WithFieldMenu(field, [&](QMenu* menu) {
        add = MenuEntry(menu, {"&Add Blocklist"})->isEnabled();
        edit = MenuEntry(menu, {"&Edit Blocklist"})->isEnabled();
    });
    EXPECT_FALSE(add);
    EXPECT_FALSE(edit);
}

TEST_F(FieldMenuTest, MimeEntriesPutTheSelectionInOrOutOfBase64) {
    struct Case {
        const char* text;
        int at, length;
        const char* entry;
        const char* after;
    };
    // The five characters of hello encode to the eight of aGVsbG8=, hence the lengths 5 and 8. In
    // the third case aGk gives hi and the ! ends the decoding, yet all eight selected characters
    // are replaced, so tail is gone too.
    const Case cases[] = {
        {"x hello y", 2, 5, "&Encode string", "x aGVsbG8= y"},
        {"x aGVsbG8= y", 2, 8, "&Decode string", "x hello y"},
        {"aGk!tail", 0, 8, "&Decode string", "hi"},         // decoding stops at the first stranger
        {"=aGVs", 0, 5, "&Decode string", "=aGVs"},         // nothing decoded: nothing replaced
        {"x hello y", 2, 0, "&Encode string", "x hello y"}, // no selection: the entries are greyed
    };
    for (const Case& c : cases) {
        QWidget* field = Field(false, 1024);
        Set(field, c.text, c.at, c.length);
        bool enabled = false;
        WithFieldMenu(field, [&](QMenu* menu) {
            enabled = MenuEntry(menu, {"&MIME encode/decode"})->isEnabled();
            // Triggered only when the submenu is enabled, so the case without a selection just
            // checks that the text stays.
            if (enabled) MenuEntry(menu, {"&MIME encode/decode", c.entry})->trigger();
        });
        EXPECT_EQ(enabled, c.length > 0) << c.text;
        EXPECT_EQ(Text(field), c.after) << c.text;
    }
}

} // namespace
} // namespace sievo::test
