#include "config/window_slots.h"

#include "text/config_lines.h"

#include <strings.h>

namespace sievo {

std::array<WindowRect, kWindowSlotCount> WindowSlots{};

namespace {

constexpr int kRectDigitsMax = 12;

// One number of a rectangle: up to 12 digits, with an optional leading minus so that a window
// on a screen left of or above the main one reads back where it was. -1 when no digit stands
// here. Moves *p past what it read.
int ReadRectNumber(const char** p) {
    const char* s = *p;
    bool negative = false;
    if (*s == '-' && s[1] >= '0' && s[1] <= '9') {
        negative = true;
        ++s;
    }
    if (*s < '0' || *s > '9') return -1;
    long long n = 0;
    for (int digits = 0; digits < kRectDigitsMax && *s >= '0' && *s <= '9'; ++digits, ++s)
        if (n < 1000000000000LL) n = n * 10 + (*s - '0');
    *p = s;
    if (n > 0x7fffffff) n = 0x7fffffff;
    return static_cast<int>(negative ? -n : n);
}

} // namespace

void ClearWindowSlots() {
    WindowSlots.fill(WindowRect{});
}

void ReadWinSizesSection(std::FILE* stream) {
    char line[ConfigLineSize];
    while (ReadConfigLine(stream, line, sizeof line) > 0) {
        std::string_view key, value;
        if (!SplitKeyValue(line, &key, &value) || key.size() < 5 || strncasecmp(key.data(), "Win.", 4) != 0)
            continue;
        int slot = ParseConfigNumber(key.substr(4));
        if (slot < 0 || slot >= kWindowSlotCount || key[4] < '0' || key[4] > '9') continue;
        // value is NUL-terminated in place (SplitKeyValue wrote the terminator).
        const char* p = value.data();
        int n[4];
        for (int i = 0; i < 4; ++i) {
            n[i] = ReadRectNumber(&p);
            if (i < 3 && *p) ++p; // the separator the writer puts there (":")
        }
        WindowSlots[static_cast<std::size_t>(slot)] = WindowRect{n[0], n[1], n[2], n[3]};
    }
}

void WriteWinSizesSection(std::FILE* stream) {
    std::fputs("[WinSizes]\n", stream);
    for (int i = 0; i < kWindowSlotCount; ++i) {
        const WindowRect& r = WindowSlots[static_cast<std::size_t>(i)];
        if (r.right > 0)
            std::fprintf(stream, "Win.%02d = %d:%d:%d:%d\n", i, r.left, r.top, r.right, r.bottom);
    }
    std::fputs("\n", stream);
}

} // namespace sievo
