#include "ui/window_sizing.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QHeaderView>
#include <QLayout>
#include <QResizeEvent>
#include <QTreeView>

#include <algorithm>

namespace sievo {

void KeepAtLeastInitialSize(QWidget* w, QSize initial) {
    if (QLayout* l = w->layout()) initial = initial.expandedTo(l->totalMinimumSize());
    w->resize(initial);
    w->setMinimumSize(initial);
}

RowSnapBox::RowSnapBox(QAbstractItemView* view, int row_height) : view_(view), row_(row_height) {
    view_->setParent(this);
    // A horizontal scroll bar would come and go with the width and change the chrome.
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusProxy(view_);
}

QSize RowSnapBox::sizeHint() const {
    return view_->sizeHint();
}

QSize RowSnapBox::minimumSizeHint() const {
    return view_->minimumSizeHint().expandedTo({0, Chrome() + row_});
}

int RowSnapBox::Chrome() const {
    int chrome = 2 * view_->frameWidth();
    // A tree sets its header as a viewport margin only once it lays itself out: ask the header.
    if (auto* tree = qobject_cast<QTreeView*>(view_); tree && !tree->isHeaderHidden())
        chrome += std::max(tree->header()->minimumHeight(), tree->header()->sizeHint().height());
    return chrome;
}

void RowSnapBox::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    const int chrome = Chrome();
    view_->setGeometry(0, 0, width(), WholeRowsHeight(height(), chrome, row_));
    QWidget* w = window();
    if (w == this) return;
    const QSize base(0, w->height() - height() + chrome);
    if (w->baseSize() != base) w->setBaseSize(base);
    if (w->sizeIncrement() != QSize(1, row_)) w->setSizeIncrement(1, row_);
}

namespace {

// The text fields a pane holds may shrink to the few pixels the bar leaves them.
void LetShrink(QWidget* pane) {
    if (auto* field = qobject_cast<QAbstractScrollArea*>(pane)) field->setMinimumHeight(kSplitterPaneMin);
    for (auto* field : pane->findChildren<QAbstractScrollArea*>())
        field->setMinimumHeight(kSplitterPaneMin);
}

} // namespace

PaneSplitter::PaneSplitter(QWidget* top, QWidget* bottom, bool middle)
    : QSplitter(Qt::Vertical), middle_(middle) {
    LetShrink(top);
    LetShrink(bottom);
    addWidget(top);
    addWidget(bottom);
    setChildrenCollapsible(false);
}

void PaneSplitter::resizeEvent(QResizeEvent* e) {
    QSplitter::resizeEvent(e);
    if (!middle_) return;
    const int shared = height() - handleWidth();
    setSizes({shared / 2, shared - shared / 2});
}

} // namespace sievo
