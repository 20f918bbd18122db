/*
 * Loads a configuration file from the command line, reports its mistakes and a count of what was
 * loaded, and can write the result to another file. CheckConfigTool parses the arguments, finds
 * the file, reads it into the same global lists the summary then counts, and writes last. Mistakes
 * go to stderr and the summary to stdout. The exit code is 2 for wrong usage, 1 for a failed read
 * or write or for mistakes found, and 0 otherwise.
 */
#include "config/config_check.h"

#include "config/config_file.h"
#include "config/config_findings.h"
#include "filters/blocklist.h"
#include "filters/header_filters.h"
#include "filters/web_filters.h"
#include "log/config_report.h"
#include "platform/program_folder.h"
#include "upstream/proxy_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace sievo {

namespace {

constexpr const char* kCheckUsage = "usage: sievomat --check FILE [--write OUT]\n";

// A relative name counts from the current folder, then from the program folder, so that
// "--check default.cfg" works from anywhere.
std::string FindCheckedFile(const std::string& name) {
    if (name.empty() || name[0] == '/' || access(name.c_str(), F_OK) == 0) return name;
    // Joined without a separator, so ProgramFolder has to end in a slash. When neither place has
    // the file, the name comes back as typed and the later error shows it.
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
        // The counter is tested before it goes up, so the first name gets no comma; lists not
        // loaded are left out of both names and count.
        names += (loaded++ ? ", " : "") + l->name + " " + Count(l->item_count, "item", "items");
    }
    std::string text = Count(loaded, "blocklist", "blocklists");
    return loaded ? text + " (" + names + ")" : text;
}

// True when both names lead to one file (through links too).
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    // An inode number is unique only within its device, so both must match. A file that does not
    // exist yet makes stat fail and counts as different.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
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
            // The next argument is taken whatever it looks like, even with a leading dash; a
            // repeated --write replaces the earlier name.
            out = args[++i];
        } else if (file.empty() && !args[i].empty() && args[i][0] != '-') {
            file = args[i];
        } else {
            return Usage(("unexpected argument: " + args[i]).c_str());
        }
    }
    if (file.empty()) return Usage("--check needs a configuration file");
    file = FindCheckedFile(file);

    // Filters name their lists when they compile, as in the proxy.
    InstallBlockListHooks();
    // Not passed to ReadConfig, so it has to exist before the read starts; Take collects the
    // findings afterwards.
    ConfigFindings findings;
    const int read = ReadConfig(file, kFullLoad, IdleWait::NoPrompt);
    const std::vector<ConfigFinding> found = findings.Take(file);
    // Printed before the read result is tested, so a failed read still shows what was found.
    for (const ConfigFinding& f : found)
        std::fprintf(stderr, "%s\n", ConfigFindingText(file, f).c_str());
    const int dropped = static_cast<int>(found.size());
    if (!read) {
        // ReadConfig gives no reason, so access is asked for one; a readable file with unusable
        // content gets the message without a system error.
        const int err = access(file.c_str(), R_OK) == 0 ? 0 : errno;
        std::fprintf(stderr, "%s: cannot be read as a configuration file%s%s\n", file.c_str(),
                     err ? ": " : "", err ? std::strerror(err) : "");
        return 1;
    }
    std::string summary = file + ": " +
                          Count(CountFilters(HeaderFilterList), "header filter", "header filters") + ", " +
                          Count(CountFilters(WebFilterList), "web filter", "web filters") + ", " +
                          DescribeBlocklists() + ", " + Count(CountProxies(), "proxy", "proxies");
    if (dropped) summary += ", " + Count(dropped, "mistake", "mistakes") + " found";
    std::printf("%s\n", summary.c_str());
    // Written back, the file would lose what the check found: the dropped records, the
    // ignored keys, the values taken otherwise than written.
    if (!out.empty() && dropped && SameFile(file, out)) {
        std::fprintf(stderr, "%s: not written: it is the file checked, and %s\n", out.c_str(),
                     (Count(dropped, "mistake was", "mistakes were") + " found").c_str());
        return 1;
    }
    if (!out.empty() && !WriteConfig(out)) {
        std::fprintf(stderr, "%s: cannot be written\n", out.c_str());
        return 1;
    }
    // Mistakes give 1 even when a different OUT was written successfully.
    return dropped ? 1 : 0;
}

} // namespace sievo
