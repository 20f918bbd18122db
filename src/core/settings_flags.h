#pragma once

#include <atomic>
#include <cstdint>

namespace sievo {

// One word of on/off settings. Bits 0-15 are the boolean keys of [Global], in file order.
inline constexpr uint32_t kSfEnable = 0x1;
inline constexpr uint32_t kSfFreezeGIF = 0x2;
inline constexpr uint32_t kSfFilterHTML = 0x4;
inline constexpr uint32_t kSfFilterHeadersOut = 0x8;
inline constexpr uint32_t kSfFilterHeadersIn = 0x10;
inline constexpr uint32_t kSfEnableProxy = 0x20;
inline constexpr uint32_t kSfEnableAutoRun = 0x40;
inline constexpr uint32_t kSfForceTextures = 0x80;
inline constexpr uint32_t kSfNoTextures = 0x100;
inline constexpr uint32_t kSfSysTray = 0x200;
inline constexpr uint32_t kSfPromiscuous = 0x400;
inline constexpr uint32_t kSfUseSSLeay = 0x800;
inline constexpr uint32_t kSfLowHTTP = 0x1000;
inline constexpr uint32_t kSfNoCmdURL = 0x2000;
inline constexpr uint32_t kSfCloseLocal = 0x4000;
inline constexpr uint32_t kSfPriorityBoost = 0x8000;
// Not configuration keys:
inline constexpr uint32_t kSfHtmlDebug = 0x10000000;     // toggled from the log window
inline constexpr uint32_t kSfConfigChanged = 0x20000000; // changed and not saved
inline constexpr uint32_t kSfLowColour = 0x40000000;     // the display has a palette: textures off

inline constexpr int kSettingsKeyCount = 16;
// Key names of bits 0..15, in the order the [Global] section reads and writes them.
inline constexpr const char* kSettingsKeyNames[kSettingsKeyCount] = {
    "Enable",        "FreezeGIF",     "FilterHTML", "FilterHeadersOut", "FilterHeadersIn", "EnableProxy",
    "EnableAutoRun", "ForceTextures", "NoTextures", "SysTray",          "Promiscuous",     "UseSSLeay",
    "LowHTTP",       "NoCmdURL",      "CloseLocal", "PriorityBoost"};

// Single word, read by every thread without a lock; the atomic keeps such reads well defined.
// Use it like a plain word: `if (SettingsFlags & kSfEnable)`, `SettingsFlags |= kSfConfigChanged`.
inline std::atomic<uint32_t> SettingsFlags{0};

} // namespace sievo
