#pragma once
// Configuration files that are not what they claim: binary bytes, NUL bytes, lines longer
// than a reader takes, a file that cannot be read. Such a file is still
// loaded as far as it goes, the log says how much was dropped, and a later save never
// destroys it: the file as it was is kept beside the new one.

#include <string>

namespace sievo {

// Longest line the section readers take whole.
inline constexpr long kConfigLineMax = 4094;
// Findings of one kind reported per file.
inline constexpr int kScanReportsPerKind = 3;

// Reports (ConfigDropped, section "file") the bytes of the file no reader will take as
// written: NUL and other control bytes, lines past kConfigLineMax.
// Returns the number of findings.
int ScanConfigFile(const std::string& path);

// Counts ConfigDropped calls for as long as it lives, passing each on to the sink there was.
class DropCounter {
public:
    DropCounter();
    ~DropCounter();
    DropCounter(const DropCounter&) = delete;
    DropCounter& operator=(const DropCounter&) = delete;
    int count() const;
    // The first drop's text, "section: record: why".
    std::string first() const;
};

// Remembers whether the last full load of path read all of it.
void MarkReadWhole(const std::string& path, bool whole);
bool ReadWhole(const std::string& path);

// Before a save replaces target: when its last load did not read all of it, the file as it
// is gets a second name, "<target>.keep" (or .keep2 ...), which the log tells. 1 when nothing
// needed keeping or the copy is made; 0 when it could not be kept (the save must not go on).
[[nodiscard]] int KeepBeforeReplace(const std::string& target);

} // namespace sievo
