#pragma once
// The editors of one filter: a web page filter (resizable, the two long fields share a
// splitter) and a header filter (fixed size). OK checks the fields and puts the record into
// the list dialog's work list; a refused record shows its message and the faulty field gets
// the focus.

#include "filters/filter_editor_save.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

namespace sievo {

inline constexpr int kSlotWebList = 0;
inline constexpr int kSlotHeaderList = 1;
inline constexpr int kSlotWebEditor = 2;

class WebFilterEditor : public QDialog {
public:
    WebFilterEditor(FilterWorkList& w, EditMode mode, size_t row, QWidget* parent = nullptr);
    void accept() override;
    void done(int r) override;
    // Where OK put the record (valid after Accepted).
    size_t SavedRow() const { return saved_row_; }

private:
    WebEditorFields Fields() const;
    FilterWorkList& w_;
    EditMode mode_;
    size_t row_;
    size_t saved_row_ = 0;
    WebEditorFields opened_;
    QLineEdit *name_, *url_, *bounds_, *limit_;
    QCheckBox* multi_;
    QPlainTextEdit *match_, *replace_;
};

class HeaderFilterEditor : public QDialog {
public:
    HeaderFilterEditor(FilterWorkList& w, EditMode mode, size_t row, QWidget* parent = nullptr);
    void accept() override;
    void done(int r) override;
    size_t SavedRow() const { return saved_row_; }

private:
    HeaderEditorFields Fields() const;
    FilterWorkList& w_;
    EditMode mode_;
    size_t row_;
    size_t saved_row_ = 0;
    HeaderEditorFields opened_;
    QLineEdit *key_, *url_, *match_, *replace_;
};

} // namespace sievo
