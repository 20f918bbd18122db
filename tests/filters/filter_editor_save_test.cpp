/*
 * Checks how the web and header filter editors turn their fields into rows of a FilterWorkList.
 * Loading from nullptr supplies the defaults for a new filter. Saving either refuses, naming the
 * field to focus and leaving the list untouched, or stores the filter as a new row or in the row
 * being edited.
 */
#include "filters/filter_editor_save.h"
#include "filters/header_filters.h"
#include "filters/web_filters.h"

#include <gtest/gtest.h>

namespace sievo {
namespace {

struct WebCase {
    const char* what;
    // Filled by position in the cases below: name, URL, bounds, limit and match come first, in
    // that order.
    WebEditorFields f;
    const char* title; // nullptr: saved
    int focus;
};

TEST(EditorSave, WebFieldsAreCheckedInTheOrderOfTheMessages) {
    const WebCase cases[] = {
        {"blank match", {"n", "", "", "256", " \t\n", ""}, "There's nothing to match!", kFieldWebMatch},
        {"unbalanced (", {"n", "", "", "256", "(abc", ""}, "Syntax Error", kFieldWebMatch},
        {"bad url", {"n", "(x", "", "256", "abc", ""}, "Syntax Error", kFieldWebUrl},
        {"bad bounds", {"n", "", "[a", "256", "abc", ""}, "Syntax Error", kFieldWebBounds},
        {"good", {"n", "", "", "256", "abc", ""}, nullptr, 0},
    };
    for (const WebCase& c : cases) {
        // A fresh list for each case, so the row checks below see the effect of this save alone.
        FilterWorkList w(FilterSet::Web);
        EditorSave r = WebEditorSave(w, EditMode::New, 0, c.f, true);
        if (!c.title) {
            EXPECT_EQ(r.result, EditorSave::kSaved) << c.what;
            EXPECT_EQ(w.rows.size(), 1u);
            continue;
        }
        EXPECT_EQ(r.result, EditorSave::kRefused) << c.what;
        EXPECT_STREQ(r.title, c.title) << c.what;
        EXPECT_EQ(r.focus, c.focus) << c.what;
        EXPECT_TRUE(w.rows.empty() && !w.changed) << c.what; // nothing kept
    }
}

TEST(EditorSave, WebDefaultsLimitAndEditInPlace) {
    FilterWorkList w(FilterSet::Web);
    WebEditorFields f = WebEditorLoad(nullptr);
    EXPECT_EQ(f.name, kNewWebFilterName);
    EXPECT_EQ(f.limit, "256");
    f.name = "  ";
    // Out of range on purpose: it is stored as kWebByteLimitMax instead of being refused. The
    // blank name is likewise replaced, by kUnnamedWebFilter.
    f.limit = "99999";
    f.match = "x";
    f.multi = true;
    ASSERT_EQ(WebEditorSave(w, EditMode::New, 0, f, true).result, EditorSave::kSaved);
    Pattern* p = w.rows[0];
    EXPECT_EQ(p->name, kUnnamedWebFilter);
    EXPECT_EQ(p->limit, kWebByteLimitMax);
    EXPECT_EQ(p->flags, kPatMulti | kPatEdited); // a new filter starts switched off
    // With false as last argument nothing is saved, even though f still holds the blank name and
    // 99999 instead of the stored values.
    EXPECT_EQ(WebEditorSave(w, EditMode::Edit, 0, f, false).result, EditorSave::kUnchanged);
    f.match = "y";
    ASSERT_EQ(WebEditorSave(w, EditMode::Edit, 0, f, true).result, EditorSave::kSaved);
    EXPECT_EQ(w.rows[0], p); // built here: rebuilt in place
    EXPECT_EQ(p->match, "y");
    EXPECT_EQ(w.total, 1);
}

TEST(EditorSave, HeaderMessagesAndFocus) {
    FilterWorkList w(FilterSet::Header);
    HeaderEditorFields f = HeaderEditorLoad(nullptr);
    EXPECT_EQ(f.key, kNewHeaderFilterKey);
    // Each step repairs the field refused before and, until the last, breaks another, so the focus
    // moves from key to match to URL. The single row at the end shows that the three refused saves
    // added nothing.
    f.key = " ";
    EXPECT_EQ(HeaderEditorSave(w, EditMode::New, 0, f, true).focus, kFieldHeaderKey);
    f.key = "X-A";
    f.match = "(a";
    EXPECT_EQ(HeaderEditorSave(w, EditMode::New, 0, f, true).focus, kFieldHeaderMatch);
    f.match = "a";
    f.url = "[a";
    EXPECT_EQ(HeaderEditorSave(w, EditMode::New, 0, f, true).focus, kFieldHeaderUrl);
    f.url = "";
    EXPECT_EQ(HeaderEditorSave(w, EditMode::New, 0, f, true).result, EditorSave::kSaved);
    EXPECT_EQ(w.rows.size(), 1u);
}

} // namespace
} // namespace sievo
