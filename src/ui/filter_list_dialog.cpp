#include "ui/filter_list_dialog.h"

#include "core/settings_flags.h"
#include "log/clip_stream.h"
#include "match/match_expr.h"
#include "match/matcher.h"
#include "platform/ui_seam.h"
#include "ui/filter_editors.h"
#include "ui/filter_list_open.h"
#include "ui/help_key.h"
#include "ui/skin.h"
#include "ui/window_sizing.h"
#include "ui/window_slot.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

namespace sievo {

namespace {

constexpr int kFindMax = 79;
constexpr int kRowRole = Qt::UserRole;
constexpr int kEditedRole = Qt::UserRole + 1;
constexpr int kWebMarkWidth = 30;
constexpr int kHeaderMarkWidth = 25;
constexpr int kListWidth = 460;
constexpr int kListChromeHeight = 90; // the find box and the closing buttons
const QColor kNewColour(200, 0, 0);

// A check box drawn inactive while its filter is edited and not yet committed.
class MarkDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // One fixed height for the rows lets the dialog grow in steps of kRowHeight.
    QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override {
        return {QStyledItemDelegate::sizeHint(o, i).width(), kRowHeight};
    }

protected:
    void initStyleOption(QStyleOptionViewItem* o, const QModelIndex& i) const override {
        QStyledItemDelegate::initStyleOption(o, i);
        if (!i.data(kEditedRole).toBool()) return;
        // Only the drawing changes; the item itself stays enabled and can still be clicked.
        o->state &= ~QStyle::State_Enabled;
        o->palette.setCurrentColorGroup(QPalette::Disabled);
    }
};

QPushButton* AddButton(QBoxLayout* row, int id, const char* text) {
    auto* b = new QPushButton(text);
    b->setObjectName(QString("c%1").arg(id));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in the find field
    // would then press one.
    b->setAutoDefault(false);
    row->addWidget(b);
    return b;
}

// Header names sort without case; the work list itself keeps its order.
std::vector<size_t> ShownOrder(const FilterWorkList& w) {
    std::vector<size_t> order(w.rows.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Header names "Via", "accept", "Host" in rows 0, 1, 2 are shown as rows 1, 2, 0. The stable
    // sort leaves equal names in work list order. Web filters stay unsorted.
    if (w.set == FilterSet::Header)
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return CompareNoCase(w.rows[a]->name, w.rows[b]->name) < 0;
        });
    return order;
}

} // namespace

FilterListDialog::FilterListDialog(FilterSet set, QWidget* parent) : QDialog(parent), w_(set) {
    const bool web = IsWeb();
    setObjectName(web ? "c103" : "c110");
    ApplySkin(this);
    setWindowTitle(web ? "Web Page Filters" : "HTTP Header Filters");
    // The commands move with the right edge, the list takes the rest, the find box and the
    // closing buttons move with the bottom edge.
    auto* column = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* left = new QVBoxLayout;

    list_ = new QTreeWidget;
    list_->setObjectName("c1009");
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setItemDelegate(new MarkDelegate(list_));
    if (web) {
        list_->setHeaderHidden(true);
        list_->setColumnCount(2);
        list_->header()->resizeSection(0, kWebMarkWidth);
    } else {
        list_->setHeaderLabels({"Out", "In", "HTTP Message Header"});
        list_->header()->resizeSection(0, kHeaderMarkWidth);
        list_->header()->resizeSection(1, kHeaderMarkWidth);
    }
    list_->header()->setStretchLastSection(true);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->installEventFilter(this);
    connect(list_, &QTreeWidget::customContextMenuRequested, this, &FilterListDialog::ContextMenu);
    connect(list_, &QTreeWidget::itemClicked, this, &FilterListDialog::Clicked);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int col) {
        if (col < (IsWeb() ? 1 : 2))
            Clicked(item, col); // a double click counts as one more click
        else
            Edit(EditMode::Edit);
    });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &FilterListDialog::Follow);
    left->addWidget(new RowSnapBox(list_, kRowHeight), 1);

    find_ = new QLineEdit;
    find_->setObjectName("c1154");
    find_->setMaxLength(kFindMax);
    find_->setPlaceholderText("Find");
    connect(find_, &QLineEdit::textChanged, this, [this] {
        std::vector<size_t> keep;
        if (!w_.rows.empty()) keep.push_back(CaretRow());
        Fill(keep);
    });
    auto* frame = new QFrame;
    frame->setObjectName("c1057");
    frame->setFrameShape(QFrame::StyledPanel);
    (new QHBoxLayout(frame))->addWidget(find_);
    left->addWidget(frame);
    top->addLayout(left, 1);

    auto* commands = new QVBoxLayout;
    edit_ = AddButton(commands, 1010, "&Edit");
    QPushButton* add = AddButton(commands, 1011, "&New");
    dupe_ = AddButton(commands, 1012, "D&upe");
    cut_ = AddButton(commands, 1013, web ? "Cu&t" : "&Delete");
    if (web) paste_ = AddButton(commands, 1014, "&Paste");
    connect(edit_, &QPushButton::clicked, this, [this] { Edit(EditMode::Edit); });
    connect(add, &QPushButton::clicked, this, [this] { Edit(EditMode::New); });
    connect(dupe_, &QPushButton::clicked, this, [this] { Edit(EditMode::Dupe); });
    connect(cut_, &QPushButton::clicked, this, &FilterListDialog::Cut);
    if (paste_) connect(paste_, &QPushButton::clicked, this, &FilterListDialog::Paste);
    commands->addStretch(1);
    top->addLayout(commands);
    column->addLayout(top, 1);

    auto* ends = new QHBoxLayout;
    QPushButton* ok = AddButton(ends, 1044, "OK");
    QPushButton* cancel = AddButton(ends, 2, "Cancel");
    apply_ = AddButton(ends, 3, "&Apply");
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply_, &QPushButton::clicked, this, &FilterListDialog::Apply);
    ends->addStretch(1);
    column->addLayout(ends);

    KeepAtLeastInitialSize(this, {kListWidth, 12 * kRowHeight + kListChromeHeight});
    SlotRestore(this, web ? kSlotWebList : kSlotHeaderList, true);
    if (web)
        AddHelpKey(this, "Web Page Filters", list_, "Default Web Filters");
    else
        AddHelpKey(this, "HTTP Header Filters", list_, "Default Header Filters");
    Fill();
    list_->setFocus();
}

// Returns work list rows in ascending order, whatever order they were selected or shown in.
std::vector<size_t> FilterListDialog::SelectedRows() const {
    std::vector<size_t> rows;
    for (QTreeWidgetItem* item : list_->selectedItems())
        rows.push_back(item->data(0, kRowRole).toULongLong());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// No current item also gives 0, so callers that need a real row must check for that first.
size_t FilterListDialog::CaretRow() const {
    QTreeWidgetItem* item = list_->currentItem();
    return item ? item->data(0, kRowRole).toULongLong() : 0;
}

// Rebuilds the tree from the work list and selects the given rows. Rows that the find text hides
// are not shown and so drop out of the selection.
void FilterListDialog::Fill(const std::vector<size_t>& select) {
    ExprPtr find;
    // Typing "ad" compiles the expression "*ad". Text that does not compile leaves find null, and
    // the loop then hides every row.
    if (!find_->text().isEmpty()) find.reset(CompileExpr(("*" + find_->text().toStdString()).c_str()));
    const bool web = IsWeb();
    const int marks = web ? 1 : 2;
    // Clearing and selecting would otherwise run Follow again and again on a half-built list; it
    // is called once at the end instead.
    QSignalBlocker quiet(list_);
    list_->clear();
    QTreeWidgetItem* caret = nullptr;
    for (size_t r : ShownOrder(w_)) {
        const Pattern* p = w_.rows[r];
        if (!find_->text().isEmpty() && (!find || !MatchText(p->name.c_str(), find.get()))) continue;
        auto* item = new QTreeWidgetItem(list_);
        item->setData(0, kRowRole, qulonglong(r));
        // A web name is bold when its filter is active, a header name when at least one direction
        // is on.
        const bool on = web ? p->Has(kPatActive) : p->Has(kPatIn) || p->Has(kPatOut);
        if (web) {
            item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
        } else {
            item->setCheckState(0, p->Has(kPatOut) ? Qt::Checked : Qt::Unchecked);
            item->setCheckState(1, p->Has(kPatIn) ? Qt::Checked : Qt::Unchecked);
        }
        for (int c = 0; c < marks; ++c)
            item->setData(c, kEditedRole, p->Has(kPatEdited));
        item->setText(marks, QString::fromStdString(p->name));
        QFont font = item->font(marks);
        font.setBold(on);
        item->setFont(marks, font);
        if (p->Has(kPatNew)) item->setForeground(marks, kNewColour);
        if (std::find(select.begin(), select.end(), r) != select.end()) {
            item->setSelected(true);
            // The first selected row in the shown order becomes the caret.
            if (!caret) caret = item;
        }
    }
    if (caret) {
        // NoUpdate moves the caret without reducing the selection to that one item.
        list_->setCurrentItem(caret, marks, QItemSelectionModel::NoUpdate);
        list_->scrollToItem(caret);
    }
    Follow();
}

void FilterListDialog::Follow() {
    const bool any = !list_->selectedItems().isEmpty();
    edit_->setEnabled(any);
    dupe_->setEnabled(any);
    cut_->setEnabled(any);
    if (paste_) paste_->setEnabled(!w_.cut.empty());
    // Apply is offered only while the work list holds changes.
    apply_->setEnabled(w_.changed);
}

void FilterListDialog::Edit(EditMode mode) {
    // New needs no selection; Edit and Dupe do.
    if (mode != EditMode::New && list_->selectedItems().isEmpty()) return;
    size_t row = CaretRow();
    // Read before the editor runs, so these numbers are from before any insertion.
    std::vector<size_t> before = SelectedRows();
    size_t saved = 0;
    if (IsWeb()) {
        WebFilterEditor editor(w_, mode, row, this);
        // Nothing was saved, so the tree is still right and only the buttons are refreshed.
        if (editor.exec() != QDialog::Accepted) return Follow();
        saved = editor.SavedRow();
    } else {
        HeaderFilterEditor editor(w_, mode, row, this);
        if (editor.exec() != QDialog::Accepted) return Follow();
        saved = editor.SavedRow();
    }
    // An edited filter, or any saved header filter, becomes the only selected row.
    if (mode == EditMode::Edit || !IsWeb()) return Fill({saved});
    // Web: the row that had the caret stays selected, one further down now.
    for (size_t& r : before)
        if (r >= saved) ++r;
    Fill(before);
}

void FilterListDialog::Cut() {
    if (IsWeb())
        WorkListCut(w_, SelectedRows());
    else
        WorkListDelete(w_, SelectedRows());
    Fill();
    // The button that was pressed may now be disabled, so the keyboard goes back to the list.
    list_->setFocus();
}

void FilterListDialog::Paste() {
    size_t before = list_->topLevelItemCount() ? CaretRow() : 0;
    // Counted before the paste, so the selection does not depend on what the call leaves in
    // w_.cut. Pasting 3 records at row 4 selects rows 4, 5 and 6.
    size_t n = w_.cut.size();
    WorkListPaste(w_, before);
    std::vector<size_t> rows;
    for (size_t i = 0; i < n; ++i)
        rows.push_back(before + i);
    Fill(rows);
}

void FilterListDialog::Apply() {
    // The selection is read before Fill clears the tree. A failed commit leaves the list as it is.
    if (FiltersCommit(w_)) Fill(SelectedRows());
    Follow();
}

void FilterListDialog::accept() {
    // If the commit fails, the dialog stays open with the work list kept.
    if (FiltersCommit(w_)) QDialog::accept();
}

void FilterListDialog::reject() {
    // Only answer 0, the position of "&Discard", lets the changes go. Escape and the window's
    // close button come through here as well.
    if (w_.changed &&
        UiAsk(kDiscardTitle, kDiscardText, MsgIcon::Question, {"&Discard", "&Keep Editing"}, 1) != 0)
        return;
    QDialog::reject();
}

void FilterListDialog::done(int r) {
    SlotSave(this, IsWeb() ? kSlotWebList : kSlotHeaderList);
    QDialog::done(r);
}

void FilterListDialog::CopyToClipboard() {
    std::vector<size_t> rows = SelectedRows();
    // Returning before ClipOpen keeps an empty selection from touching the clipboard.
    if (rows.empty()) return;
    ClipStream clip(ClipOpen(kClipWrite));
    if (clip) WriteFilterRecords(clip.get(), w_, rows);
}

void FilterListDialog::PasteFromClipboard() {
    std::string text;
    if (ClipStream clip{ClipOpen(kClipRead)}) {
        // c is an int so that a byte 0xFF can be told from EOF.
        for (int c; (c = std::getc(clip.get())) != EOF;)
            text.push_back(static_cast<char>(c));
    }
    // With no rows shown, the records go in at row 0.
    size_t before = list_->topLevelItemCount() ? CaretRow() : 0;
    int n = WorkListPasteText(w_, text, before);
    if (n == 0) {
        (void)UiAsk(kNoFiltersTitle, kNoFiltersText, MsgIcon::Warning, {}, 0); // reported
        return;
    }
    std::vector<size_t> rows;
    // Web: 2 records pasted at row 4 select rows 4 and 5. Headers: only work list row 0 is
    // selected, wherever the sort shows it.
    for (int i = 0; i < (IsWeb() ? n : 1); ++i)
        rows.push_back((IsWeb() ? before : 0) + size_t(i));
    Fill(rows);
}

void FilterListDialog::ContextMenu(const QPoint& at) {
    // A right click in the web mark column opens no menu; it toggles all selected filters at once.
    if (IsWeb() && at.x() < kWebMarkWidth) {
        WorkListToggle(w_, SelectedRows());
        return Fill(SelectedRows());
    }
    QMenu menu(this);
    const bool any = !list_->selectedItems().isEmpty();
    QAction* paste = menu.addAction("&Paste from Clipboard");
    paste->setObjectName("cmd40059");
    paste->setEnabled(any && !QApplication::clipboard()->text().isEmpty());
    QAction* copy = menu.addAction("&Copy to Clipboard");
    copy->setObjectName("cmd40060");
    copy->setEnabled(any);
    // Dismissing the menu returns null, which matches neither action.
    QAction* chosen = menu.exec(list_->viewport()->mapToGlobal(at));
    if (chosen == copy) CopyToClipboard();
    if (chosen == paste) PasteFromClipboard();
}

void FilterListDialog::Clicked(QTreeWidgetItem* item, int column) {
    if (!item || column >= (IsWeb() ? 1 : 2)) return;
    // Both the clicked row and the selection are taken now because Fill deletes item.
    size_t row = item->data(0, kRowRole).toULongLong();
    std::vector<size_t> selected = SelectedRows();
    // Only the clicked row is toggled, even when others are selected. For headers, column 0 is the
    // outgoing mark and column 1 the incoming one.
    WorkListToggle(w_, {row}, IsWeb() ? kPatActive : column == 0 ? kPatOut : kPatIn);
    Fill(selected);
}

// Returning true keeps a key from the tree. Keys without printable text, such as the arrows, get
// false and still move the caret.
bool FilterListDialog::eventFilter(QObject* o, QEvent* e) {
    if (o != list_ || e->type() != QEvent::KeyPress) return QDialog::eventFilter(o, e);
    auto* key = static_cast<QKeyEvent*>(e);
    const bool ctrl = key->modifiers() & Qt::ControlModifier;
    if (ctrl && (key->key() == Qt::Key_C || key->key() == Qt::Key_X)) {
        // Ctrl+C and Ctrl+X both run Cut, which deletes in a header list.
        if (!list_->selectedItems().isEmpty()) Cut();
        return true;
    }
    if (ctrl && key->key() == Qt::Key_V) {
        // The key is consumed even when there is nothing to paste.
        if (IsWeb() && !w_.cut.empty()) Paste();
        return true;
    }
    const QString t = key->text();
    uint32_t bit = 0;
    if (IsWeb() && (t == " " || t == "-" || t == "="))
        bit = kPatActive;
    else if (!IsWeb() && (t == "1" || t == "O" || t == "o"))
        bit = kPatOut;
    else if (!IsWeb() && (t == "2" || t == "I" || t == "i"))
        bit = kPatIn;
    if (bit) {
        // If rows 1 and 4 are selected and 4 is at the front of the selection, rows becomes 4, 1,
        // 4, so a row can appear twice.
        std::vector<size_t> rows = SelectedRows();
        // The first selected row in the shown order decides.
        if (QTreeWidgetItem* first =
                list_->selectedItems().isEmpty() ? nullptr : list_->selectedItems().front())
            rows.insert(rows.begin(), first->data(0, kRowRole).toULongLong());
        WorkListToggle(w_, rows, bit);
        Fill(SelectedRows());
        return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        Edit(EditMode::Edit);
        return true;
    }
    // No type-ahead search: other characters are swallowed.
    return !t.isEmpty() && t[0].isPrint() && !ctrl;
}

// Blocks until the dialog closes. The result of exec is not needed, as accept has already
// committed the changes.
void RunFilterListDialog(bool web, QWidget* parent) {
    FilterListDialog d(web ? FilterSet::Web : FilterSet::Header, parent);
    d.exec();
}

} // namespace sievo
