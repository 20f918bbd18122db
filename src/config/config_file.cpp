#include "config/config_file.h"
#include "config/config_damage.h"

#include "config/config_gate.h"
#include "config/global_section.h"
#include "config/window_slots.h"
#include "core/app_state.h"
#include "core/settings_flags.h"
#include "filters/blocklist.h"
#include "filters/header_filters.h"
#include "filters/web_filters.h"
#include "log/clip_stream.h"
#include "log/config_report.h"
#include "log/log.h"
#include "platform/lock_table.h"
#include "platform/posix.h"
#include "platform/program_folder.h"
#include "platform/ui_seam.h"
#include "text/config_lines.h"
#include "upstream/proxies_section.h"
#include "upstream/proxy_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

namespace sievo {

namespace {

std::atomic<bool> gUiReady{false};
constexpr int kTempFileAttempts = 100;

// One section of the file: its name, the merge bit that chooses it (0: full loads only), its
// reader and its writer.
struct ConfigSection {
    const char* name;
    uint32_t bit;
    void (*read)(std::FILE* stream, bool merge);
    void (*write)(std::FILE* stream);
};

void ReadGlobal(std::FILE* f, bool) {
    ReadGlobalSection(f);
}
void ReadWinSizes(std::FILE* f, bool) {
    ReadWinSizesSection(f);
}
void ReadProxies(std::FILE* f, bool) {
    ReadProxiesSection(f);
}
void ReadBlocklists(std::FILE* f, bool) {
    ReadBlocklistsSection(f);
}
void ReadHeaders(std::FILE* f, bool merge) {
    ReadHeaderFilters(f, merge, 0, HeaderFilterList);
}
void ReadPatterns(std::FILE* f, bool merge) {
    ReadWebFilters(f, merge, 0, WebFilterList);
}
void WriteHeaders(std::FILE* f) {
    WriteHeaderFilters(f);
}
void WritePatterns(std::FILE* f) {
    WriteWebFilters(f);
}

// In the order a file is written.
constexpr ConfigSection kSections[] = {
    {"Global", kMergeGlobal, ReadGlobal, WriteGlobalSection},
    {"WinSizes", 0, ReadWinSizes, WriteWinSizesSection},
    {"Blocklists", kMergeBlocklists, ReadBlocklists, WriteBlocklistsSection},
    {"HTTP headers", kMergeHeaders, ReadHeaders, WriteHeaders},
    {"Patterns", kMergePatterns, ReadPatterns, WritePatterns},
    {"Proxies", kMergeProxies, ReadProxies, WriteProxiesSection},
};

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

const ConfigSection* FindConfigSection(std::string_view name) {
    for (const ConfigSection& s : kSections)
        if (SameName(name, s.name)) return &s;
    return nullptr;
}

// Reads one line, cut at kConfigDispatchLineMax characters (the rest of it skipped). False at
// the end of the stream.
bool ReadDispatchLine(std::FILE* stream, std::string& line) {
    line.clear();
    int c = std::getc(stream);
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = std::getc(stream))
        if (line.size() < kConfigDispatchLineMax) line.push_back(static_cast<char>(c));
    return true;
}

// Leaves LockTable[1] once, at the latest when the scope ends.
class GateHold {
public:
    GateHold() = default;
    ~GateHold() { Leave(); }
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;
    void Leave() {
        if (held_) LockLeave(kLockConfig);
        held_ = false;
    }

private:
    bool held_ = true;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The file a write replaces: a symbolic link is followed, so that the link stays.
std::string WriteTarget(const std::string& path) {
    char real[PATH_MAX];
    if (realpath(path.c_str(), real)) return real;
    return path;
}

// Creates the temporary file beside target (created with the umask applied, like any new file;
// with the permissions of target when it exists). Returns its descriptor and name, or -1.
int CreateTempBeside(const std::string& target, std::string* temp) {
    static std::atomic<unsigned> counter{0};
    struct stat st {};
    const bool replaces = stat(target.c_str(), &st) == 0;
    for (int attempt = 0; attempt < kTempFileAttempts; ++attempt) {
        *temp = target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd >= 0 && replaces) fchmod(fd, st.st_mode & 07777);
        return fd;
    }
    return -1;
}

} // namespace

std::string DefaultConfigPath() {
    return ProgramFolder() + kDefaultConfigName;
}

void SetConfigUiReady(bool ready) {
    gUiReady = ready;
}

bool ConfigPathRefused(std::string_view path) {
    if (path.empty() || IsDeviceName(path)) return true;
    // The devices of this system are files of their own kind: never read or replace one.
    struct stat st {};
    std::string p(path);
    return stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

void FreeConfig() {
    FreeWebFilters();
    FreeBlockListTable();
    FreeHeaderFilters();
    ProxyStateReset();
    ClearGlobalTexts();
}

void ReadConfigStream(std::FILE* stream, uint32_t sections) {
    const bool merge = sections != kFullLoad;
    if (merge) {
        SettingsFlags |= kSfConfigChanged;
        if (sections & kMergeGlobal) ClearGlobalTexts();
    } else {
        SetFullLoadSettings();
        ClearWindowSlots();
        FreeConfig();
    }
    ConfigReportStream report(stream);
    std::string line;
    int known = 0, stray = 0;
    while (ReadDispatchLine(stream, line)) {
        std::string_view name;
        if (!SectionName(line, &name)) {
            if (line.find('=') != std::string::npos || line.find(':') != std::string::npos) ++stray;
            continue;
        }
        const ConfigSection* s = FindConfigSection(name);
        if (!s) {
            if (name.find(':') != std::string_view::npos)
                ConfigDropped(name, {},
                              "a line that begins with \"[\" opens a section; write an IPv6 proxy entry "
                              "as http://[address]:port");
            else
                ConfigDropped(name, {}, "unknown section, its lines are ignored");
            continue;
        }
        ++known;
        if (!merge || (s->bit & sections)) s->read(stream, merge);
    }
    // Any text file loads as an empty configuration; one with lines but no section is most
    // likely not a configuration at all.
    if (!known && stray)
        ConfigDropped({}, {},
                      "not a configuration file: it has no section such as [Global] or [HTTP headers]");
}

int ReadConfig(std::string_view path, uint32_t sections, IdleWait wait) {
    FilePtr stream;
    if (sections & kMergeClipboard) {
        stream.reset(ClipOpen(kClipRead));
    } else {
        if (ConfigPathRefused(path)) return 0;
        stream.reset(OpenRegularFile(std::string(path), "r"));
    }
    const bool file_load = sections == kFullLoad;
    if (!stream) {
        // A file that is there but cannot be read must not be saved over by what is loaded now.
        if (file_load && access(std::string(path).c_str(), F_OK) == 0)
            MarkReadWhole(std::string(path), false);
        return 0;
    }
    // A file cut off in the middle of a value would load a shortened filter or setting.
    std::string section, key;
    if (!(sections & kMergeClipboard) && EndsInsideQuotedValue(stream.get(), &section, &key)) {
        ConfigDropped(section, key, "the file ends inside this quoted value (cut off?): nothing was loaded");
        return 0;
    }
    // Boxes the readers raise (a blocklist that cannot be opened) show once the gate is left.
    BoxesAfterLocks boxes;
    if (!WaitForIdle(wait)) return 0;
    GateHold gate;
    {
        DropCounter drops;
        if (file_load) (void)ScanConfigFile(std::string(path)); // reported
        ReadConfigStream(stream.get(), sections);
        if (file_load) {
            MarkReadWhole(std::string(path), drops.count() == 0);
            if (drops.count() > 0 && LogWants(kLogAny)) {
                const std::string line = "R" + std::to_string(drops.count()) + " entries of " +
                                         std::string(path) + " were dropped (the first: " + drops.first() +
                                         "); sievomat --check lists them";
                LogPost(line.c_str());
            }
        }
    }
    gate.Leave();
    if (gUiReady && (sections == kFullLoad || (sections & kMergeGlobal))) {
        Ui().TraySet((SettingsFlags & kSfSysTray) != 0);
        Ui().SettingsChanged();
    }
    return 1;
}

void WriteConfigStream(std::FILE* stream) {
    std::fputs(kConfigFileHeader, stream);
    for (const ConfigSection& s : kSections)
        s.write(stream);
}

int WriteConfig(std::string_view path) {
    if (ConfigPathRefused(path)) return 0;
    const std::string target = WriteTarget(std::string(path));
    if (!KeepBeforeReplace(target)) return 0;
    std::string temp;
    int fd = CreateTempBeside(target, &temp);
    if (fd < 0) return 0;
    FilePtr out(fdopen(fd, "w"));
    if (!out) {
        close(fd);
        unlink(temp.c_str());
        return 0;
    }
    WriteConfigStream(out.get());
    bool ok = std::fflush(out.get()) == 0 && !std::ferror(out.get()) && fsync(fd) == 0;
    ok = std::fclose(out.release()) == 0 && ok;
    if (!ok || rename(temp.c_str(), target.c_str()) != 0) {
        unlink(temp.c_str());
        return 0;
    }
    SettingsFlags &= ~kSfConfigChanged;
    gApp.WinFlags &= ~kWinSwitchesChanged;
    return 1;
}

} // namespace sievo
