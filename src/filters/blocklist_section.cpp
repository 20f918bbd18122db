// The [Blocklists] section of a configuration file: "List.name = file" per list.

#include "filters/blocklist.h"

#include "core/app_state.h"
#include "log/config_report.h"
#include "platform/program_folder.h"
#include "text/config_lines.h"

#include <strings.h>

namespace sievo {

namespace {

// Reads and writes the configuration lines that name block lists. Reading turns a line such as
// List.Ads = ads.txt into the name "Ads" and a path, expands the path against the program folder
// and loads the list. Writing walks the table in index order and shortens each path against the
// same folder, so the two directions mirror each other.
constexpr char kListKey[] = "List.";
constexpr size_t kListKeyLen = sizeof kListKey - 1;

} // namespace

void ReadBlocklistsSection(std::FILE* f) {
    char line[ConfigLineSize];
    while (ReadConfigLine(f, line, sizeof line) > 0) {
        std::string_view key, value;
        if (!SplitKeyValue(line, &key, &value)) continue;
        // The length test comes first because strncasecmp looks at kListKeyLen bytes, which a
        // shorter key does not have.
        if (key.size() < kListKeyLen || strncasecmp(key.data(), kListKey, kListKeyLen) != 0) continue;
        std::string name(key.substr(kListKeyLen));
        std::string path(value);
        ExpandProgramPath(path, ProgramFolder());
        // After a failed load, a lookup that adds nothing tells the causes apart: if the record
        // exists, the file was the trouble, otherwise the name got no record.
        if (!LoadBlockList(name.c_str(), path.c_str()))
            ConfigDropped("Blocklists", name,
                          BlockListAt(FindBlockList(name.c_str(), 0))
                              ? "cannot read the list file " + path
                              : std::string("the name is longer than 30 characters or the table is full"));
    }
}

void WriteBlocklistsSection(std::FILE* f) {
    std::fputs("[Blocklists]\n", f);
    for (int i = 0; i < BlockListCount(); ++i) {
        const BlockList* l = BlockListAt(i);
        // Lists that are not loaded or have no path are left out, as there is no file to name.
        if (!l || !l->Has(kBlLoaded) || l->path.empty()) continue;
        std::string path = l->path.substr(0, kBlockPathMax);
        ShortenProgramPath(path, ProgramFolder());
        std::fprintf(f, "List.%s = \"%s\"\n", l->name.c_str(), path.c_str());
    }
    std::fputs("\n", f);
}

} // namespace sievo
