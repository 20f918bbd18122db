// The filter windows for the screenshots: both lists with new, edited and inactive rows, both
// editors and the match test window.
#include "filters/filter_work_list.h"
#include "filters/header_filters.h"
#include "filters/web_filters.h"
#include "support/text_stream.h"
#include "ui/filter_editors.h"
#include "ui/filter_list_dialog.h"
#include "ui/match_test_window.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>

namespace sievo::test {

namespace {

// Fills the global filter lists from the record texts below, opens each list dialog with its
// editor on top, and hands every window to a caller's function that takes the picture, once as
// opened and once after a resize. The lists are loaded before the dialogs are built and freed at
// the end. Extra rows go into a dialog's work list only, whose changed flag is cleared before the
// dialog closes.
const char* kWeb =
    "Name = \"Bold to italic\"\nActive = TRUE\nLimit = 256\nMatch = \"<b>\"\nReplace = \"<i>\"\n\n"
    "Name = \"Kill pop-up windows\"\nActive = TRUE\nLimit = 256\nMatch = \"window.open(\"\n"
    "Replace = \"void(\"\n\n"
    "Name = \"Banner blaster\"\nActive = FALSE\nLimit = 256\nMatch = \"<img*banner*>\"\n\n"
    "Name = \"Marquee stopper\"\nActive = TRUE\nLimit = 256\nMatch = \"<marquee>\"\n\n";
// One outgoing filter, one incoming, and one with both directions off, which gives the list an
// inactive row.
const char* kHeaders =
    "In = FALSE\nOut = TRUE\nKey = \"User-Agent: hide\"\nMatch = \"*\"\nReplace = \"Sievomat\"\n\n"
    "In = TRUE\nOut = FALSE\nKey = \"Set-Cookie: drop\"\nMatch = \"*\"\n\n"
    "In = FALSE\nOut = FALSE\nKey = \"Referer: off\"\nMatch = \"*\"\n\n";
// Unlike kWeb, this text carries its section line, as a block pasted from a configuration would.
const char* kPasted =
    "[Patterns]\nName = \"Pasted from elsewhere\"\nActive = TRUE\nLimit = 256\nMatch = \"x\"\n\n";

std::unique_ptr<Pattern> WebRecord(const char* name, const char* match) {
    auto p = std::make_unique<Pattern>();
    (void)BuildWebFilter(*p, kPatActive, name, "", match, "", 256, ""); // setup
    return p;
}

// The window again after the user made it larger (by an odd height, to show the row snap).
void Grown(QWidget* w, void (*shot)(const char*), const char* name, QSize by = {180, 130}) {
    // Growth is relative to the current size, so one default serves windows of different sizes.
    w->resize(w->size() + by);
    shot(name);
}

} // namespace

void FilterShots(void (*shot)(const char*)) {
    {
        TextStream w(kWeb), h(kHeaders);
        (void)ReadWebFilters(w.get(), 0, 0, WebFilterList);       // setup
        (void)ReadHeaderFilters(h.get(), 0, 0, HeaderFilterList); // setup
    }
    {
        FilterListDialog web(FilterSet::Web);
        WorkListInsert(web.Work(), WebRecord("Edited: no blink", "<blink>"), 1);
        (void)WorkListPasteText(web.Work(), kPasted, 0); // setup
        web.Fill({4}); // the edited and pasted rows unselected, to show their marks
        web.show();
        shot("list-web");
        Grown(&web, shot, "list-web-resized");
        // Declared after web and destroyed before it. That order matters, since web is its parent
        // and would otherwise try to delete an object on the stack.
        WebFilterEditor editor(web.Work(), EditMode::Edit, 1, &web);
        editor.show();
        shot("editor-web");
        Grown(&editor, shot, "editor-web-resized");
        // The window gets pointers to the editor's own fields, so it is closed below before the
        // editor is.
        MatchTestWindow* test = MatchTestOpen(
            {editor.findChild<QPlainTextEdit*>("c1017"), editor.findChild<QPlainTextEdit*>("c1018"),
             editor.findChild<QLineEdit*>("c1014"), editor.findChild<QLineEdit*>("c1015")},
            "Bold to italic");
        test->findChild<QPlainTextEdit*>("c1092")->setPlainText("<p>Some <b>bold</b> text</p>");
        // Run returns while the worker is still busy; the wait on the next line gives the picture
        // a finished result.
        test->Run(false);
        (void)QTest::qWaitFor([test] { return !test->Running(); }, 5000); // checked by the picture
        shot("match-test");
        Grown(test, shot, "match-test-resized", {160, 100});
        MatchTestClose();
        editor.reject();
        web.Work().changed = false; // the pictures leave nothing to ask about
        web.done(QDialog::Rejected);
    }
    {
        FilterListDialog headers(FilterSet::Header);
        auto p = std::make_unique<Pattern>();
        (void)BuildHeaderFilter(*p, kPatOut, "Accept-Language: en", "", "*", "en"); // setup
        WorkListInsert(headers.Work(), std::move(p), 0);
        // The new record went in at 0 and moved the three loaded ones down, so row 3 is "Referer:
        // off" and the new row stays unselected.
        headers.Fill({3});
        headers.show();
        shot("list-headers");
        Grown(&headers, shot, "list-headers-resized");
        HeaderFilterEditor editor(headers.Work(), EditMode::Edit, 0, &headers);
        editor.show();
        shot("editor-header");
        Grown(&editor, shot, "editor-header-resized"); // it keeps its size
        editor.reject();
        headers.Work().changed = false;
        headers.done(QDialog::Rejected);
    }
    FreeWebFilters();
    FreeHeaderFilters();
}

} // namespace sievo::test
