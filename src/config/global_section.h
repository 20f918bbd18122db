#pragma once
// The [Global] section: the sixteen switches of SettingsFlags, the listening port, the texts
// of AppState (AutoRun, BypassURL, UCPrefix), ClientTimeout, ServerTimeout, MaxClients,
// AccessRange, ListenAddress, MaxCapURL and the window textures.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace sievo {

inline constexpr int kMinPort = 1;
inline constexpr int kMaxPort = 65535;

// The window textures, in the order [Global] writes them. Paths are stored expanded (real
// paths); the writer shortens those inside the program folder.
inline constexpr int kTextureCount = 5;
inline constexpr const char* kTextureKeys[kTextureCount] = {"Back.BMP", "Inset.BMP", "Face1.BMP", "Face2.BMP",
                                                            "Button.BMP"};
extern std::array<std::string, kTextureCount> TexturePaths;

// The port the configuration asked for. It differs from Port only while --port overrides it,
// and is what a save writes.
int ConfiguredPort();
// Sets the configured port; Port follows it unless --port overrides it.
void SetConfiguredPort(int port);

// The values every setting takes at the start of a full load: Port 8080, only PriorityBoost on
// (the HTML debug bit kept, the changed mark cleared), no AccessRange, ListenAddress
// 127.0.0.1, ClientTimeout 10, ServerTimeout 120, MaxClients 2048, and the texts of
// ClearGlobalTexts.
void SetFullLoadSettings();

// AutoRun, BypassURL with its expression, UCPrefix and the texture paths become none.
void ClearGlobalTexts();

// Sets BypassURL and compiles it. 1, or 0 when a non-empty text does not compile (the text is
// kept and requests are then never bypassed).
[[nodiscard]] int SetBypassURL(std::string_view text);

// Reads key lines up to the next section. Caller holds LockTable[1] with no request active.
void ReadGlobalSection(std::FILE* stream);

// Writes "[Global]" and its key lines.
void WriteGlobalSection(std::FILE* stream);

// "a.b.c.d-e.f.g.h" into the two addresses (network byte order). 0 when the text has no "-"
// or a half is not a dotted IPv4 address.
[[nodiscard]] int ParseAccessRange(std::string_view text, uint32_t* low, uint32_t* high);

} // namespace sievo
