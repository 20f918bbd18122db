/*
 * Turns the drops reported during a load into findings with line numbers. A ConfigFindings object
 * installs Collect as the sink, which stores each report with the stream offset of that moment;
 * Take then reads the file again and converts offsets into lines. The object must exist before the
 * load starts, and the load must run on the same thread, because the store is per thread.
 */
#include "config/config_findings.h"

#include "log/config_report.h"
#include "log/log.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>

namespace sievo {

namespace {

struct Pending {
    std::string section, record, why;
    long offset;
};

thread_local std::vector<Pending>* tPending = nullptr;

// The views are copied because they own nothing, and the offset is taken now because the stream
// moves on.
void Collect(std::string_view section, std::string_view record, std::string_view why) {
    if (tPending)
        tPending->push_back(
            {std::string(section), std::string(record), std::string(why), ConfigDropOffset()});
}

bool BlankLine(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

bool SectionLine(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first != std::string_view::npos && line[first] == '[';
}

// Binary mode keeps the bytes as they are, so offsets counted while loading still fit.
std::string ReadAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

thread_local ConfigDropSink tBefore = nullptr;
thread_local std::vector<Pending> tStore;

} // namespace

int ConfigFindingLine(std::string_view text, long offset, std::string_view section, bool record) {
    if (offset < 0) return 0;
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1))
        lines.push_back(rest.substr(0, nl));
    lines.push_back(rest);
    // The line that holds the last byte read.
    const std::size_t end = std::min(text.size(), static_cast<std::size_t>(offset > 0 ? offset - 1 : 0));
    // Stopping one byte before the offset leaves out the newline that ended the line just read,
    // which would otherwise give the line after it.
    int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(end), '\n'));
    if (!record || (section != "HTTP headers" && section != "Patterns")) return line;
    // A record is reported once read to its end: back over the lines that end it to its first.
    auto at = [&](int n) { return lines[static_cast<std::size_t>(n - 1)]; };
    line = std::min(line, static_cast<int>(lines.size()));
    while (line > 1 && (BlankLine(at(line)) || SectionLine(at(line))))
        --line;
    while (line > 1 && !BlankLine(at(line - 1)) && !SectionLine(at(line - 1)))
        --line;
    return line;
}

std::string ConfigFindingText(const std::string& file, const ConfigFinding& f) {
    std::string text = file;
    if (f.line > 0) text += ":" + std::to_string(f.line);
    text += ": ";
    if (!f.section.empty())
        text += "[" + f.section + "]" + (f.record.empty() ? ":" : " " + f.record + ":") + " ";
    return text + f.why;
}

ConfigFindings::ConfigFindings() {
    tStore.clear();
    tPending = &tStore;
    tBefore = SetConfigDropSink(Collect);
}

ConfigFindings::~ConfigFindings() {
    SetConfigDropSink(tBefore);
    tPending = nullptr;
}

std::vector<ConfigFinding> ConfigFindings::Take(const std::string& file) {
    std::vector<ConfigFinding> out;
    if (tStore.empty()) return out;
    const std::string text = ReadAll(file);
    for (const Pending& p : tStore)
        out.push_back(
            {p.section, p.record, p.why,
             p.section.empty() ? 0 : ConfigFindingLine(text, p.offset, p.section, !p.record.empty())});
    tStore.clear();
    return out;
}

int LogConfigFindings(const std::string& file, ConfigFindings& findings) {
    const std::vector<ConfigFinding> found = findings.Take(file);
    // Set before the early return, so a load without findings clears the earlier count and a
    // silent log does not hide it.
    SetLastLoadFindings(static_cast<int>(found.size()));
    if (found.empty() || !LogWants(kLogAny)) return static_cast<int>(found.size());
    for (const ConfigFinding& f : found)
        LogPost(("R" + ConfigFindingText(file, f)).c_str());
    LogPost(("R" + std::to_string(found.size()) + (found.size() == 1 ? " mistake" : " mistakes") + " in " +
             file + "; sievomat --check " + file + " lists them")
                .c_str());
    return static_cast<int>(found.size());
}

} // namespace sievo
