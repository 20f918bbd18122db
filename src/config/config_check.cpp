#include "config/config_check.h"

#include "config/config_file.h"
#include "filters/blocklist.h"
#include "filters/header_filters.h"
#include "filters/web_filters.h"
#include "log/config_report.h"
#include "upstream/proxy_list.h"

#include <cstdio>
#include <string_view>

namespace sievo {

namespace {

constexpr const char* kCheckUsage = "usage: sievomat --check FILE [--write OUT]\n";

int gDropped = 0;

void PrintDrop(std::string_view section, std::string_view record, std::string_view why) {
    ++gDropped;
    if (record.empty())
        std::fprintf(stderr, "[%.*s]: %.*s\n", int(section.size()), section.data(), int(why.size()),
                     why.data());
    else
        std::fprintf(stderr, "[%.*s] %.*s: %.*s\n", int(section.size()), section.data(), int(record.size()),
                     record.data(), int(why.size()), why.data());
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

    // Filters name their lists when they compile, as in the proxy.
    InstallBlockListHooks();
    gDropped = 0;
    ConfigDropSink before = SetConfigDropSink(PrintDrop);
    int read = ReadConfig(file, kFullLoad, IdleWait::NoPrompt);
    SetConfigDropSink(before);
    if (!read) {
        std::fprintf(stderr, "%s: cannot be read as a configuration file\n", file.c_str());
        return 1;
    }
    std::string summary = file + ": " +
                          Count(CountFilters(HeaderFilterList), "header filter", "header filters") + ", " +
                          Count(CountFilters(WebFilterList), "web filter", "web filters") + ", " +
                          DescribeBlocklists() + ", " + Count(CountProxies(), "proxy", "proxies");
    if (gDropped) summary += ", " + Count(gDropped, "record", "records") + " dropped";
    std::printf("%s\n", summary.c_str());
    if (!out.empty() && !WriteConfig(out)) {
        std::fprintf(stderr, "%s: cannot be written\n", out.c_str());
        return 1;
    }
    return gDropped ? 1 : 0;
}

} // namespace sievo
