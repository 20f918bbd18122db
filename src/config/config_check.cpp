#include "config/config_check.h"

#include "config/config_file.h"
#include "filters/blocklist.h"
#include "filters/header_filters.h"
#include "filters/web_filters.h"
#include "log/config_report.h"
#include "platform/program_folder.h"
#include "upstream/proxy_list.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace sievo {

namespace {

constexpr const char* kCheckUsage = "usage: sievomat --check FILE [--write OUT]\n";

int gDropped = 0;
std::string gFile; // the name as the user gave it
std::string gText; // the file's bytes, to turn a read offset into a line number

// The 1-based line that holds the byte before offset.
int LineAt(long offset) {
    const std::size_t end = std::min(gText.size(), static_cast<std::size_t>(offset > 0 ? offset - 1 : 0));
    return 1 + static_cast<int>(std::count(gText.begin(), gText.begin() + static_cast<long>(end), '\n'));
}

bool BlankLine(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// A record is reported once it has been read to its end: go back over the empty lines that
// end it to its first line.
int RecordStart(int line) {
    std::vector<std::string_view> lines;
    std::string_view rest = gText;
    for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1))
        lines.push_back(rest.substr(0, nl));
    lines.push_back(rest);
    auto at = [&](int n) {
        return n >= 1 && n <= static_cast<int>(lines.size()) ? lines[n - 1] : std::string_view();
    };
    while (line > 1 && (BlankLine(at(line)) || at(line).find('[') == 0))
        --line;
    while (line > 1 && !BlankLine(at(line - 1)) &&
           at(line - 1).find_first_not_of(" \t") != std::string_view::npos &&
           at(line - 1)[at(line - 1).find_first_not_of(" \t")] != '[')
        --line;
    return line;
}

void PrintDrop(std::string_view section, std::string_view record, std::string_view why) {
    ++gDropped;
    const long offset = ConfigDropOffset();
    std::string where = gFile;
    if (offset >= 0 && !section.empty()) {
        int line = LineAt(offset);
        const bool in_record = section == "HTTP headers" || section == "Patterns";
        if (in_record && !record.empty()) line = RecordStart(line);
        where += ":" + std::to_string(line);
    }
    if (section.empty())
        std::fprintf(stderr, "%s: %.*s\n", where.c_str(), int(why.size()), why.data());
    else if (record.empty())
        std::fprintf(stderr, "%s: [%.*s]: %.*s\n", where.c_str(), int(section.size()), section.data(),
                     int(why.size()), why.data());
    else
        std::fprintf(stderr, "%s: [%.*s] %.*s: %.*s\n", where.c_str(), int(section.size()), section.data(),
                     int(record.size()), record.data(), int(why.size()), why.data());
}

// A relative name counts from the current folder, then from the program folder, so that
// "--check default.cfg" works from anywhere.
std::string FindCheckedFile(const std::string& name) {
    if (name.empty() || name[0] == '/' || access(name.c_str(), F_OK) == 0) return name;
    const std::string in_program = ProgramFolder() + name;
    return access(in_program.c_str(), F_OK) == 0 ? in_program : name;
}

int Usage(const char* why) {
    std::fprintf(stderr, "sievomat: %s\n%s", why, kCheckUsage);
    return 2;
}

std::string Count(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

int CountFilters(const Pattern* list) {
    int n = 0;
    for (; list; list = list->next)
        ++n;
    return n;
}

// "2 blocklists (ads 40 items, trackers 12 items)"
std::string DescribeBlocklists() {
    std::string names;
    int loaded = 0;
    for (int i = 0; i < BlockListCount(); ++i) {
        const BlockList* l = BlockListAt(i);
        if (!l || !l->Has(kBlLoaded)) continue;
        names += (loaded++ ? ", " : "") + l->name + " " + Count(l->item_count, "item", "items");
    }
    std::string text = Count(loaded, "blocklist", "blocklists");
    return loaded ? text + " (" + names + ")" : text;
}

int CountProxies() {
    return static_cast<int>(ProxyListSnapshot()->entries.size());
}

} // namespace

int CheckConfigTool(std::span<const std::string> args) {
    std::string file, out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--write") {
            if (i + 1 >= args.size()) return Usage("--write needs a file name");
            out = args[++i];
        } else if (file.empty() && !args[i].empty() && args[i][0] != '-') {
            file = args[i];
        } else {
            return Usage(("unexpected argument: " + args[i]).c_str());
        }
    }
    if (file.empty()) return Usage("--check needs a configuration file");
    file = FindCheckedFile(file);
    gFile = file;
    {
        std::ifstream in(file, std::ios::binary);
        gText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Filters name their lists when they compile, as in the proxy.
    InstallBlockListHooks();
    gDropped = 0;
    ConfigDropSink before = SetConfigDropSink(PrintDrop);
    int read = ReadConfig(file, kFullLoad, IdleWait::NoPrompt);
    SetConfigDropSink(before);
    if (!read) {
        const int err = access(file.c_str(), R_OK) == 0 ? 0 : errno;
        std::fprintf(stderr, "%s: cannot be read as a configuration file%s%s\n", file.c_str(),
                     err ? ": " : "", err ? std::strerror(err) : "");
        return 1;
    }
    std::string summary = file + ": " +
                          Count(CountFilters(HeaderFilterList), "header filter", "header filters") + ", " +
                          Count(CountFilters(WebFilterList), "web filter", "web filters") + ", " +
                          DescribeBlocklists() + ", " + Count(CountProxies(), "proxy", "proxies");
    if (gDropped) summary += ", " + Count(gDropped, "mistake", "mistakes") + " found";
    std::printf("%s\n", summary.c_str());
    if (!out.empty() && !WriteConfig(out)) {
        std::fprintf(stderr, "%s: cannot be written\n", out.c_str());
        return 1;
    }
    return gDropped ? 1 : 0;
}

} // namespace sievo
