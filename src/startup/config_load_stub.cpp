// Temporary: stands in for the configuration loader until it lands, which replaces this file.
// It reads the truth keys of [Global] and the [Proxies], [Blocklists], [HTTP headers] and
// [Patterns] sections, and reports success, so that start-up runs its steps in order.
#include "config/config_load.h"

#include <cstdio>
#include <string>

#include "config/config_lines.h"
#include "filters/blocklist.h"
#include "filters/header_filters.h"
#include "filters/web_filters.h"
#include "startup/app_state.h"
#include "startup/settings_flags.h"
#include "upstream/proxies_section.h"
#include "upstream/proxy_list.h"

namespace sievo {

namespace {

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20))
            return false;
    return true;
}

} // namespace

int LoadConfig(std::string_view path) {
    std::string file = path.empty() ? ProgramFolder() + "default.cfg" : std::string(path);
    if (IsDeviceName(file))
        return 0;
    std::FILE *f = std::fopen(file.c_str(), "r");
    if (!f)
        return 1;
    ProxyStateReset();
    FreeHeaderFilters();
    FreeWebFilters();
    SettingsFlags &= ~kSfEnableProxy;
    char line[ConfigLineSize];
    std::string_view section;
    std::string name;
    while (std::fgets(line, sizeof line, f)) {
        if (SectionName(line, &section)) {
            name.assign(section);
            if (SameName(name, "Proxies"))
                ReadProxiesSection(f);
            else if (SameName(name, "Blocklists"))
                ReadBlocklistsSection(f);
            else if (SameName(name, "HTTP headers"))
                ReadHeaderFilters(f, 0, 0, HeaderFilterList);
            else if (SameName(name, "Patterns"))
                ReadWebFilters(f, 0, 0, WebFilterList);
            continue;
        }
        std::string_view key, value;
        if (SameName(name, "Global") && SplitKeyValue(line, &key, &value)) {
            for (int bit = 0; bit < kSettingsKeyCount; ++bit) {
                if (!SameName(key, kSettingsKeyNames[bit]))
                    continue;
                if (ParseTruth(value))
                    SettingsFlags |= 1u << bit;
                else
                    SettingsFlags &= ~(1u << bit);
            }
        }
    }
    std::fclose(f);
    return 1;
}

} // namespace sievo
