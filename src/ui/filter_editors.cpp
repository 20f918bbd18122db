/*
 * Implements the two modal editors for one filter record, web page or header. Each constructor
 * loads the record into opened_ and fills the fields from it; accept() gathers the fields again,
 * compares them with opened_ and hands both the text and the modified flag to the matching save
 * function. A refused save keeps the dialog open with the focus on the faulty field, otherwise
 * saved_row_ is set and the dialog closes. Every way of closing passes through done(), which also
 * ends a running match test.
 */
#include "ui/filter_editors.h"

#include "filters/web_filters.h"
#include "platform/ui_seam.h"
#include "ui/field_menu.h"
#include "ui/help_key.h"
#include "ui/match_test_window.h"
#include "ui/skin.h"
#include "ui/window_sizing.h"
#include "ui/window_slot.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace sievo {

namespace {

// Five digits match the validator's upper bound of 99999.
constexpr int kWebLimitDigits = 5;
constexpr int kHeaderKeyMax = 128;
constexpr int kHeaderUrlMax = 2048;
constexpr int kHeaderTextMax = 1024;
constexpr int kHeaderFieldWidth = 340;
constexpr int kWebEditorWidth = 540;
constexpr int kWebEditorHeight = 460;

QLineEdit* Field(int id, int max, const std::string& text) {
    auto* e = new QLineEdit(QString::fromStdString(text));
    // The object name is "c" plus the field id, and Report() finds the field to focus by that same
    // name; changing the scheme in one place breaks the other.
    e->setObjectName(QString("c%1").arg(id));
    e->setMaxLength(max);
    return e;
}

// A multi-line field in the fixed font that keeps at most max characters.
QPlainTextEdit* LongField(int id, int max, const std::string& text) {
    auto* e = new QPlainTextEdit(QString::fromStdString(text));
    e->setObjectName(QString("c%1").arg(id));
    e->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Connected after the initial text is set, so a loaded text is not cut until the first edit.
    // The limit counts UTF-16 units as QString does, not bytes.
    QObject::connect(e, &QPlainTextEdit::textChanged, e, [e, max] {
        QString t = e->toPlainText();
        if (t.size() <= max) return;
        // setPlainText() emits textChanged again; the nested call finds the text within the limit
        // and returns, so this does not loop. It also resets the caret, hence the move to the end.
        e->setPlainText(t.left(max));
        e->moveCursor(QTextCursor::End);
    });
    return e;
}

std::string Text(const QLineEdit* e) {
    return e->text().toStdString();
}

QPushButton* Button(QDialogButtonBox* box, QDialogButtonBox::StandardButton which, int id) {
    QPushButton* b = box->button(which);
    b->setObjectName(QString("c%1").arg(id));
    return b;
}

// Shows the refusal and moves the focus to the faulty field; true when the record was saved.
bool Report(QDialog* d, const EditorSave& r) {
    // An unchanged record counts as true as well, so accept() still has to tell kSaved from the
    // rest.
    if (r.result != EditorSave::kRefused) return true;
    (void)UiAsk(r.title, r.text, MsgIcon::Warning, {}, 0); // reported
    // The id in r.focus is one of the kField values given to Field() or LongField(); if no widget
    // has that name, the focus stays where it is.
    if (auto* field = d->findChild<QWidget*>(QString("c%1").arg(r.focus))) field->setFocus();
    return false;
}

} // namespace

WebFilterEditor::WebFilterEditor(FilterWorkList& w, EditMode mode, size_t row, QWidget* parent)
    : QDialog(parent), w_(w), mode_(mode), row_(row) {
    setObjectName("c109");
    ApplySkin(this);
    setWindowTitle("HTML Web Page Filter Editor");
    // A new filter, or a row past the end of the list, has no record to show; the load function
    // then gets null and supplies the starting values.
    const Pattern* given = mode == EditMode::New || row >= w.rows.size() ? nullptr : w.rows[row];
    opened_ = WebEditorLoad(given);
    // The fields stretch with the width and the two long ones share the height; the buttons,
    // the multiple-match switch and the byte limit move with the right edge.
    auto* column = new QVBoxLayout(this);
    auto* top = new QGridLayout;
    name_ = Field(kFieldWebName, kWebNameMax, opened_.name);
    url_ = Field(kFieldWebUrl, kWebUrlMax, opened_.url);
    multi_ = new QCheckBox("Allow for multiple matches ");
    multi_->setObjectName("c1086");
    multi_->setChecked(opened_.multi);
    bounds_ = Field(kFieldWebBounds, kWebBoundsMax, opened_.bounds);
    limit_ = Field(kFieldWebLimit, kWebLimitDigits, opened_.limit);
    // The validator restricts typing but still lets the field be emptied, so WebEditorSave can
    // receive an empty limit string.
    limit_->setValidator(new QIntValidator(0, 99999, limit_));
    // Room for seven zeros: the five digits plus two for the frame and margins.
    limit_->setMaximumWidth(limit_->fontMetrics().horizontalAdvance(QString(kWebLimitDigits + 2, '0')));
    const char* captions[] = {"Filter Name", "URL Match", "Bounds Match"};
    QLineEdit* fields[] = {name_, url_, bounds_};
    for (int r = 0; r < 3; ++r) {
        top->addWidget(new QLabel(captions[r]), r, 0);
        top->addWidget(fields[r], r, 1);
    }
    auto* limits = new QHBoxLayout;
    limits->addStretch(1);
    limits->addWidget(multi_);
    auto* limit_caption = new QLabel("Byte Limit");
    limit_caption->setObjectName("c1050");
    limits->addWidget(limit_caption);
    limits->addWidget(limit_);
    top->addLayout(limits, 3, 0, 1, 2);
    // Only the column of the fields stretches, which keeps the button column at the right edge.
    top->setColumnStretch(1, 1);

    match_ = LongField(kFieldWebMatch, kWebMatchMax, opened_.match);
    replace_ = LongField(kFieldWebReplace, kWebReplaceMax, opened_.replace);
    AttachFieldMenu(replace_, kEntryFileUrl);
    // This menu has no test entry, because the Test button already tests this field together with
    // the replacement, bounds and limit.
    AttachFieldMenu(match_, kEntryBlocklists);
    AttachFieldMenu(url_, kEntryTest | kEntryBlocklists, {}, [] { return QString("URL Match"); });
    auto* bottom = new QWidget;
    auto* bl = new QVBoxLayout(bottom);
    bl->setContentsMargins(0, 0, 0, 0);
    auto* replace_caption = new QLabel("Replacement Text");
    replace_caption->setObjectName("c1047");
    bl->addWidget(replace_caption);
    bl->addWidget(replace_);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical);
    Button(box, QDialogButtonBox::Ok, 1);
    Button(box, QDialogButtonBox::Cancel, 2);
    auto* test = new QPushButton("&Test");
    test->setObjectName("c1034");
    // Keeps Enter on the dialog's default button; push buttons in a dialog are otherwise
    // auto-default and take it over when focused.
    test->setAutoDefault(false);
    connect(test, &QPushButton::clicked, this, [this] {
        // Passes the widgets themselves, not their text, which is why done() closes the match test
        // before the dialog goes away.
        MatchTestOpen({match_, replace_, bounds_, limit_}, name_->text());
    });
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(box);
    buttons->addWidget(test);
    buttons->addStretch(1);
    top->addLayout(buttons, 0, 2, 4, 1);
    column->addLayout(top);
    column->addWidget(new QLabel("Matching Expression"));
    // The stretch factor gives all extra height to the splitter, which shares it between the
    // expression and the replacement.
    column->addWidget(new PaneSplitter(match_, bottom, true), 1);
    KeepAtLeastInitialSize(this, {kWebEditorWidth, kWebEditorHeight});
    // Runs once all widgets are in place; the counterpart is SlotSave() in done().
    SlotRestore(this, kSlotWebEditor, true);
    AddHelpKey(this, "Web Page Filter Editor");
}

WebEditorFields WebFilterEditor::Fields() const {
    WebEditorFields f;
    f.name = Text(name_);
    f.url = Text(url_);
    f.bounds = Text(bounds_);
    f.limit = Text(limit_);
    f.match = match_->toPlainText().toStdString();
    f.replace = replace_->toPlainText().toStdString();
    f.multi = multi_->isChecked();
    return f;
}

// Replaces the plain OK behaviour: the dialog closes only after the save was not refused.
void WebFilterEditor::accept() {
    WebEditorFields f = Fields();
    // Compares text, not meaning: a byte limit changed from "256" to "0256" counts as modified.
    bool modified = f.name != opened_.name || f.url != opened_.url || f.bounds != opened_.bounds ||
                    f.limit != opened_.limit || f.match != opened_.match || f.replace != opened_.replace ||
                    f.multi != opened_.multi;
    EditorSave r = WebEditorSave(w_, mode_, row_, f, modified);
    if (!Report(this, r)) return;
    // Set before closing, so the row is ready when the caller's exec() returns.
    saved_row_ = r.row;
    if (r.result == EditorSave::kSaved)
        QDialog::accept();
    else
        QDialog::reject(); // nothing changed: as if cancelled
}

// QDialog's accept() and reject() both call this virtual method, so the cleanup also covers
// Cancel, Escape and the close button, and the window's placement is kept even when the edit is
// dropped.
void WebFilterEditor::done(int r) {
    MatchTestClose();
    SlotSave(this, kSlotWebEditor);
    QDialog::done(r);
}

HeaderFilterEditor::HeaderFilterEditor(FilterWorkList& w, EditMode mode, size_t row, QWidget* parent)
    : QDialog(parent), w_(w), mode_(mode), row_(row) {
    setObjectName("c114");
    ApplySkin(this);
    setWindowTitle("HTTP Header filter editor");
    const Pattern* given = mode == EditMode::New || row >= w.rows.size() ? nullptr : w.rows[row];
    opened_ = HeaderEditorLoad(given);
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    key_ = Field(kFieldHeaderKey, kHeaderKeyMax, opened_.key);
    url_ = Field(kFieldHeaderUrl, kHeaderUrlMax, opened_.url);
    match_ = Field(kFieldHeaderMatch, kHeaderTextMax, opened_.match);
    replace_ = Field(kFieldHeaderReplace, kHeaderTextMax, opened_.replace);
    AttachFieldMenu(url_, kEntryTest | kEntryBlocklists, {}, [] { return QString("URL Match"); });
    // The first slot is null because the menu puts match_ there itself; a header filter has no
    // bounds or byte limit to pass. The title is read when the test opens, so it shows the header
    // name as currently typed.
    AttachFieldMenu(match_, kEntryTest | kEntryBlocklists, {nullptr, replace_, nullptr, nullptr},
                    [this] { return key_->text(); });
    AttachFieldMenu(replace_, kEntryFileUrl | kEntryMime);
    // A fixed-size window: the fields make its width.
    for (QLineEdit* e : {key_, url_, match_, replace_})
        e->setMinimumWidth(kHeaderFieldWidth);
    form->addRow("HTTP Header", key_);
    form->addRow("URL Match", url_);
    form->addRow("Header Value Match", match_);
    form->addRow("Replacement text", replace_);
    column->addLayout(form);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    Button(box, QDialogButtonBox::Ok, 1);
    Button(box, QDialogButtonBox::Cancel, 2);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(box);
    // The window follows the layout's size hint and cannot be resized, so there is no size to
    // restore or save as in the web editor.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    AddHelpKey(this, "Header Filter Editor");
}

void HeaderFilterEditor::done(int r) {
    // The match test may be using this dialog's fields, so it has to close first.
    MatchTestClose();
    QDialog::done(r);
}

HeaderEditorFields HeaderFilterEditor::Fields() const {
    // Positional: the order must follow the members of HeaderEditorFields. All four are strings,
    // so a swap would compile unnoticed.
    return {Text(key_), Text(url_), Text(match_), Text(replace_)};
}

void HeaderFilterEditor::accept() {
    HeaderEditorFields f = Fields();
    bool modified = f.key != opened_.key || f.url != opened_.url || f.match != opened_.match ||
                    f.replace != opened_.replace;
    EditorSave r = HeaderEditorSave(w_, mode_, row_, f, modified);
    if (!Report(this, r)) return;
    saved_row_ = r.row;
    // Callers see Accepted only when the list really changed; an untouched record ends like
    // Cancel.
    if (r.result == EditorSave::kSaved)
        QDialog::accept();
    else
        QDialog::reject();
}

} // namespace sievo
