#pragma once
// Saved window rectangles, one per window that remembers its place: the [WinSizes] section of
// a configuration file. The user interface reads a slot when it opens a window and stores it
// when the window closes.

#include <array>
#include <cstdio>

namespace sievo {

inline constexpr int kWindowSlotCount = 9;

// Screen pixels; an empty slot has right == 0, and only slots with right > 0 are written.
struct WindowRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

extern std::array<WindowRect, kWindowSlotCount> WindowSlots;

// Reads "Win.NN = l:t:r:b" lines up to the next section (full loads only).
void ReadWinSizesSection(std::FILE* stream);
// Writes "[WinSizes]", one line per used slot, and an empty line.
void WriteWinSizesSection(std::FILE* stream);
// Every slot empty (a full load).
void ClearWindowSlots();

} // namespace sievo
