#pragma once
// Configuration files as a whole: reading one (a full load or a merge of chosen sections, from
// a file or the clipboard) with the dispatch to each section's reader, writing one, and the
// paths of the default and the current configuration.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace sievo {

// MergeSections: what a merge reads. 0 is a full load.
inline constexpr uint32_t kFullLoad = 0;
inline constexpr uint32_t kMergeGlobal = 0x1;
inline constexpr uint32_t kMergeHeaders = 0x2;
inline constexpr uint32_t kMergePatterns = 0x4;
inline constexpr uint32_t kMergeProxies = 0x8;
inline constexpr uint32_t kMergeBlocklists = 0x10;
inline constexpr uint32_t kMergeAllSections = 0x1F;
inline constexpr uint32_t kMergeClipboard = 0x40; // the text comes from the clipboard

inline constexpr const char* kConfigFileHeader = "##\n## Sievomat Config File\n##\n\n";
inline constexpr const char* kDefaultConfigName = "default.cfg";
// Lines the dispatcher reads are cut to this many characters.
inline constexpr std::size_t kConfigDispatchLineMax = 4094;

// How a load that finds requests being served behaves.
enum class IdleWait {
    Prompt,   // ask the user to retry, abort all connections or give up
    NoPrompt, // give up at once (a load asked for by a request)
};

// Reads a configuration: a full load (sections 0) replaces every setting, filter, list and
// proxy; a merge reads only the chosen sections and adds to what is there. Waits until no
// request is served (WaitForIdle). 1, or 0 when the path is refused (a device name, not a
// regular file), cannot be opened, or the user gave up waiting; nothing changed then.
[[nodiscard]] int ReadConfig(std::string_view path, uint32_t sections, IdleWait wait = IdleWait::Prompt);

// The reading itself, for a caller that already holds LockTable[1] with no request active.
void ReadConfigStream(std::FILE* stream, uint32_t sections);

// Writes the whole configuration into a temporary file beside path and renames it over path,
// so a failed write (a full disk) leaves the previous file as it was. 1, or 0 when the path is
// refused, or the file cannot be created, written or renamed.
[[nodiscard]] int WriteConfig(std::string_view path);

// The whole configuration in file form.
void WriteConfigStream(std::FILE* stream);

// Frees the filters, blocklists, proxies and the texts of [Global] (a full load, shutdown).
// Caller holds LockTable[1] with no request active.
void FreeConfig();

// The program folder followed by "default.cfg".
std::string DefaultConfigPath();

// True when a configuration may not be read from or written to path: it ends in a reserved
// device name, or it exists and is not a regular file (a device, a pipe, a folder).
bool ConfigPathRefused(std::string_view path);

// After a full load or a merge of [Global], the user interface applies the textures and shows
// or removes the tray icon. Off until the main window exists (start-up turns it on).
void SetConfigUiReady(bool ready);

} // namespace sievo
