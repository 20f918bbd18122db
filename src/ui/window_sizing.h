#pragma once
// How the resizable windows size themselves: never below their first size, item lists that
// show whole rows only, and splitters whose bar keeps a few pixels of each pane.

#include <QSplitter>
#include <QWidget>

class QAbstractItemView;

namespace sievo {

inline constexpr int kSplitterPaneMin = 4; // pixels of a pane the bar cannot cover

// The height of an item view of whole rows inside space: its chrome (frame, header) and as
// many rows as fit. Less than the chrome leaves space as it is.
inline int WholeRowsHeight(int space, int chrome, int row) {
    if (row <= 0 || space <= chrome) return space;
    return chrome + (space - chrome) / row * row;
}

// Sizes the window to initial (or what its layout needs, if more) and keeps it at least that.
void KeepAtLeastInitialSize(QWidget* w, QSize initial);

// Holds an item view and gives it whole rows of its height; the few pixels left stay empty
// below it. It also gives its window the base and step of the heights that leave nothing
// over, so that a window manager that honours size steps snaps a dragged border to them.
class RowSnapBox : public QWidget {
public:
    RowSnapBox(QAbstractItemView* view, int row_height);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Frame and header: the pixels of the view that are not rows.
    int Chrome() const;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QAbstractItemView* view_;
    int row_;
};

// A vertical splitter between two panes. The bar stops kSplitterPaneMin pixels short of the
// top of the first pane's text field and of the bottom of the second's; with middle, every
// resize puts it back in the middle.
class PaneSplitter : public QSplitter {
public:
    PaneSplitter(QWidget* top, QWidget* bottom, bool middle);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    bool middle_;
};

} // namespace sievo
