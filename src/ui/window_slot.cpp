#include "ui/window_slot.h"

#include "config/window_slots.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSplitter>
#include <QWidget>

namespace sievo {

void SlotRestore(QWidget* w, int slot, bool centred) {
    if (slot < 0 || slot >= kWindowSlotCount) return;
    const WindowRect& r = WindowSlots[size_t(slot)];
    if (r.right <= 0 || r.right <= r.left || r.bottom <= r.top) return;
    QRect rect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    if (centred) {
        QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
        if (screen) rect.moveCenter(screen->availableGeometry().center());
    }
    w->setGeometry(rect);
}

void SlotSave(const QWidget* w, int slot) {
    if (slot < 0 || slot >= kWindowSlotCount) return;
    QRect g = w->normalGeometry().isValid() ? w->normalGeometry() : w->geometry();
    // Right and bottom are exclusive: left 100 and width 640 store 740, which restores to 640.
    // QRect::right() would give 739 and shrink the window at each save.
    WindowSlots[size_t(slot)] = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

void SlotSavePanes(const QSplitter* s, int first) {
    for (int i = 0; i < s->count() && first + i < kWindowSlotCount; ++i) {
        const QWidget* pane = s->widget(i);
        const QPoint at = pane->mapToGlobal(QPoint(0, 0));
        WindowSlots[size_t(first + i)] = {at.x(), at.y(), at.x() + pane->width(), at.y() + pane->height()};
    }
}

void SlotRestorePanes(QSplitter* s, int first) {
    QList<int> shares;
    for (int i = 0; i < s->count(); ++i) {
        if (first + i >= kWindowSlotCount) return;
        const WindowRect& r = WindowSlots[size_t(first + i)];
        if (r.right <= 0 || r.right <= r.left || r.bottom <= r.top) return;
        shares.push_back(s->orientation() == Qt::Vertical ? r.bottom - r.top : r.right - r.left);
    }
    s->setSizes(shares);
}

} // namespace sievo
