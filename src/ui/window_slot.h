#pragma once
// Windows that remember their place keep it in a slot of [WinSizes].

class QSplitter;
class QWidget;

namespace sievo {

inline constexpr int kSlotLog = 4;

// Puts the window at the slot's rectangle; centred: only the size is taken, centred on the
// screen. An empty slot changes nothing.
void SlotRestore(QWidget* w, int slot, bool centred);
// Keeps the window's normal (not minimised or maximised) rectangle in the slot.
void SlotSave(const QWidget* w, int slot);
// The panes of a splitter, one slot each from first: saved as their screen rectangles, read
// back as their shares of the splitter. Leaves the shares alone unless every slot holds one.
void SlotSavePanes(const QSplitter* s, int first);
void SlotRestorePanes(QSplitter* s, int first);

} // namespace sievo
