#pragma once
// The list dialogs of the two filter sets. They edit a private work list; OK and Apply put it
// in force, Cancel drops it. The on/off marks act on the shown filters at once.

#include "filters/filter_editor_save.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace sievo {

inline constexpr int kRowHeight = 17;
inline constexpr const char* kDiscardTitle = "Discard Filter Changes?";
inline constexpr const char* kDiscardText =
    "The filters have been changed.\n\nClose the list and forget the changes?";

class FilterListDialog : public QDialog {
public:
    explicit FilterListDialog(FilterSet set, QWidget* parent = nullptr);

    void accept() override;
    void reject() override;
    void done(int r) override;

    FilterWorkList& Work() { return w_; }
    QTreeWidget* List() const { return list_; }
    // The selected rows of the work list, in row order, and the caret's row.
    std::vector<size_t> SelectedRows() const;
    size_t CaretRow() const;
    // Shows the work list again (with the find text) and selects the given rows.
    void Fill(const std::vector<size_t>& select = {});

    // The commands, as the buttons and menus run them.
    void Edit(EditMode mode);
    void Cut();
    void Paste();
    void Apply();
    void CopyToClipboard();
    void PasteFromClipboard();
    // A click on a row: in a check column it flips that mark.
    void Clicked(QTreeWidgetItem* item, int column);

private:
    void Follow();
    void ContextMenu(const QPoint& at);
    bool eventFilter(QObject* o, QEvent* e) override;
    bool IsWeb() const { return w_.set == FilterSet::Web; }

    FilterWorkList w_;
    QLineEdit* find_;
    QTreeWidget* list_;
    QPushButton *edit_, *dupe_, *cut_, *paste_ = nullptr, *apply_;
};

} // namespace sievo
