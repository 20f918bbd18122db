#pragma once
// The mistakes a configuration load finds (what ConfigDropped reports), with the file's line of
// each: `--check` prints them, a load by the program writes them to the log.

#include <string>
#include <string_view>
#include <vector>

namespace sievo {

struct ConfigFinding {
    std::string section, record, why;
    int line = 0; // 0 when not known
};

// The line a report made at `offset` (bytes read so far) of `text` is about: the line just
// read, or for a record of [HTTP headers] or [Patterns] the record's first line.
int ConfigFindingLine(std::string_view text, long offset, std::string_view section, bool record);

// "FILE:LINE: [section] record: why" (parts left out when empty).
std::string ConfigFindingText(const std::string& file, const ConfigFinding& f);

// Collects what the loads on this thread report while it lives; the sink it replaces comes
// back afterwards.
class ConfigFindings {
public:
    ConfigFindings();
    ~ConfigFindings();
    ConfigFindings(const ConfigFindings&) = delete;
    ConfigFindings& operator=(const ConfigFindings&) = delete;

    // The findings with their lines in `file` (read again to count its lines).
    std::vector<ConfigFinding> Take(const std::string& file);
};

// A load by the program: each finding as a red log line, then a line that points at --check.
// Returns how many there were, which LastLoadFindings() keeps for the load page.
int LogConfigFindings(const std::string& file, ConfigFindings& findings);

} // namespace sievo
