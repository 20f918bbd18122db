#pragma once
// Windows that remember their place keep it in a slot of [WinSizes].

class QWidget;

namespace sievo {

inline constexpr int kSlotLog = 4;

// Puts the window at the slot's rectangle; centred: only the size is taken, centred on the
// screen. An empty slot changes nothing.
void SlotRestore(QWidget* w, int slot, bool centred);
// Keeps the window's normal (not minimised or maximised) rectangle in the slot.
void SlotSave(const QWidget* w, int slot);

} // namespace sievo
