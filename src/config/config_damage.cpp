/*
 * Decides whether a configuration file was read whole and protects one that was not from the next
 * save. During a full load DropCounter counts the reported drops, ScanConfigFile adds those found
 * in the raw bytes, and the loader hands the verdict to MarkReadWhole. A later save calls
 * KeepBeforeReplace, which looks the path up in the same set.
 */
#include "config/config_damage.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "log/config_report.h"
#include "log/log.h"

namespace sievo {

namespace {

constexpr int kKeepNames = 100;

// One set for the process, so DropCounter objects must not overlap: a nested one would get
// CountDrop back as the outer sink, and CountDrop would call itself without end.
std::atomic<int> gDrops{0};
std::atomic<ConfigDropSink> gOuter{nullptr};
std::mutex gMu; // guards gFirst and gDamaged
std::string gFirst;
std::set<std::string> gDamaged;

// Gives a link and its target the same entry in gDamaged; a path that cannot be resolved stands
// for itself.
std::string RealPath(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? std::string(real) : path;
}

void CountDrop(std::string_view section, std::string_view record, std::string_view why) {
    if (gDrops++ == 0) {
        std::lock_guard<std::mutex> g(gMu);
        gFirst = std::string(section) + ": " + std::string(record) + ": " + std::string(why);
    }
    if (ConfigDropSink outer = gOuter.load()) outer(section, record, why);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

int ScanConfigFile(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) return 0;
    int nul = 0, control = 0, longer = 0;
    long line = 1, length = 0;
    int c;
    // Counts past the limit without reporting: five NUL bytes give three reports and add 5 to the
    // result.
    auto report = [&](int& seen, const char* why) {
        if (++seen > kScanReportsPerKind) return;
        ConfigDropped("file", "line " + std::to_string(line), why);
    };
    while ((c = std::getc(f.get())) != EOF) {
        if (c == '\n') {
            line++;
            length = 0;
            continue;
        }
        // Equality reports a long line once, at its 4095th byte, however far it runs on.
        if (++length == kConfigLineMax + 1) report(longer, "longer than a line may be: the rest is dropped");
        if (c == 0)
            report(nul, "holds a NUL byte");
        else if (c < 0x20 && c != '\t' && c != '\r')
            report(control, "holds control bytes: not a text file");
    }
    return nul + control + longer;
}

DropCounter::DropCounter() {
    gDrops = 0;
    gOuter = SetConfigDropSink(CountDrop);
}

DropCounter::~DropCounter() {
    SetConfigDropSink(gOuter.exchange(nullptr));
}

int DropCounter::count() const {
    return gDrops.load();
}

std::string DropCounter::first() const {
    std::lock_guard<std::mutex> g(gMu);
    return gFirst;
}

void MarkReadWhole(const std::string& path, bool whole) {
    const std::string real = RealPath(path);
    std::lock_guard<std::mutex> g(gMu);
    if (whole)
        gDamaged.erase(real);
    else
        gDamaged.insert(real);
}

bool ReadWhole(const std::string& path) {
    const std::string real = RealPath(path);
    std::lock_guard<std::mutex> g(gMu);
    return gDamaged.count(real) == 0;
}

int KeepBeforeReplace(const std::string& target) {
    struct stat st {};
    if (ReadWhole(target) || stat(target.c_str(), &st) != 0) return 1;
    for (int n = 1; n <= kKeepNames; ++n) {
        const std::string keep = target + (n == 1 ? ".keep" : ".keep" + std::to_string(n));
        // A hard link fails when the name is taken, so earlier kept files survive, and the old
        // contents stay reachable once a rename gives the target's name to the new file.
        if (link(target.c_str(), keep.c_str()) == 0) {
            if (LogWants(kLogAny)) {
                const std::string line = "W" + target + " was not read whole: kept as it was in " + keep;
                LogPost(line.c_str());
            }
            MarkReadWhole(target, true);
            return 1;
        }
        // Only a taken name is worth another try; a different error ends the search and refuses
        // the save.
        if (errno != EEXIST) break;
    }
    if (LogWants(kLogAny)) {
        const std::string line = "R" + target + " was not read whole and cannot be kept: not saved over";
        LogPost(line.c_str());
    }
    return 0;
}

} // namespace sievo
