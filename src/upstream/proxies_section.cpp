#include "upstream/proxies_section.h"

#include <string>
#include <string_view>
#include <vector>

#include "core/settings_flags.h"
#include "log/config_report.h"
#include "log/log.h"
#include "text/config_lines.h"
#include "upstream/proxy_auth.h"
#include "upstream/proxy_auth_store.h"
#include "upstream/proxy_list.h"

namespace sievo {

namespace {

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Ignores case for ASCII letters only, whatever the locale: "ROTATE" matches "Rotate".
bool KeyIs(std::string_view key, std::string_view name) {
    if (key.size() != name.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (Lower(key[i]) != Lower(name[i])) return false;
    return true;
}

void Post(char letter, const std::string& text) {
    std::string line(1, letter);
    line += text;
    LogPost(line.c_str());
}

// The first character is the switch, '+' for on and anything else for off; the rest refers to the
// credential. An empty value only switches the option off.
void ReadProxyAuth(std::string_view value) {
    if (!value.empty() && value[0] == '+')
        ChangeProxyOptions(ProxyOption::ProxyAuth, 0);
    else
        ChangeProxyOptions(0, ProxyOption::ProxyAuth);
    if (value.empty()) return;
    std::string why;
    bool moved = false;
    (void)TakeProxyAuthReference(value.substr(1), &why, &moved); // reported
    if (!why.empty()) Post('R', why);
    if (moved) {
        // The file still holds the credential until it is saved again.
        SettingsFlags |= kSfConfigChanged;
        Post('C', "Proxy credential moved into " + ProxyAuthStorePath() +
                      "; save the configuration to take it out of the file");
    }
}

void ReadKeyLine(char* line) {
    std::string_view key, value;
    if (!SplitKeyValue(line, &key, &value)) return;
    // A true value turns an option on; a false one leaves it as it was. Unknown keys are passed
    // over.
    if (KeyIs(key, "Rotate")) {
        if (ParseTruth(value)) ChangeProxyOptions(ProxyOption::Rotate, 0);
    } else if (KeyIs(key, "Random")) {
        if (ParseTruth(value)) ChangeProxyOptions(ProxyOption::Random, 0);
    } else if (KeyIs(key, "OpenLog")) {
        if (ParseTruth(value)) ChangeProxyOptions(ProxyOption::OpenLog, 0);
    } else if (KeyIs(key, "Count")) {
        SetRotateCount(ParseConfigNumber(value));
    } else if (KeyIs(key, "ProxyAuth")) {
        ReadProxyAuth(value);
    }
}

} // namespace

int ReadProxiesSection(std::FILE* stream) {
    ProxyListRef before = ProxyListSnapshot();
    std::vector<ProxyRef> entries = before->entries;
    ProxyRef current;
    int added = 0;
    char buf[ProxiesLineMax + 1];
    for (;;) {
        int first = ReadConfigLine(stream, buf, sizeof buf);
        if (first <= 0) break;
        char* line = buf;
        // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
        // blanks.
        while (*line != '\0' && static_cast<unsigned char>(*line) <= ' ')
            ++line;
        if (*line == '\0' || *line == '#' || *line == ';') continue;
        std::string_view text(line);
        if (text.find(':') == std::string_view::npos) {
            ReadKeyLine(line);
            continue;
        }
        // ">host:3128" adds host:3128 and makes it the current proxy.
        bool make_current = text[0] == '>';
        if (make_current) text.remove_prefix(1);
        auto entry = ParseProxyEntry(text);
        if (!entry) {
            std::string_view shown = text;
            while (!shown.empty() && static_cast<unsigned char>(shown.back()) <= ' ')
                shown.remove_suffix(1);
            ConfigDropped("Proxies", shown, "not a usable proxy entry");
        }
        // Checked against the growing list, so a repeat within the section is skipped as well as
        // one already loaded.
        if (!entry || ProxyListHolds(entries, *entry)) continue;
        entries.emplace_back(std::move(entry));
        ++added;
        if (make_current) current = entries.back();
    }
    // Published first, so the entry made current is already in the list. With no marked entry
    // added, the current proxy is left alone.
    ProxyListPublish(std::move(entries));
    if (current) SetCurrentProxy(std::move(current));
    return added;
}

void WriteProxiesSection(std::FILE* stream) {
    std::fputs("[Proxies]\n", stream);
    std::uint32_t options = ProxyOptions();
    if (options & ProxyOption::Rotate) WriteTruthLine(stream, "Rotate", true, " ");
    if (options & ProxyOption::Random) WriteTruthLine(stream, "Random", true, " ");
    if (options & ProxyOption::OpenLog) WriteTruthLine(stream, "OpenLog", true, " ");
    std::string reference = ProxyCredentialReference();
    if (!reference.empty())
        std::fprintf(stream, " ProxyAuth = \"%c%s\"\n", (options & ProxyOption::ProxyAuth) ? '+' : '-',
                     reference.c_str());
    if (RotateCount() != DefaultRotateCount) std::fprintf(stream, " Count = %d\n", RotateCount());
    std::fputc('\n', stream);

    ProxyListRef list = ProxyListSnapshot();
    ProxyRef current = CurrentProxy();
    for (const ProxyRef& e : list->entries) {
        if (e->Has(ProxyMarks::New)) continue;
        std::fputc(e == current ? '>' : ' ', stream);
        std::string text = FormatProxyEntry(*e);
        // A line that begins with "[" opens a section, so a bracketed IPv6 host goes after the
        // optional "http://"; it reads back to the same entry.
        if (text[0] == '[') text.insert(0, "http://");
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fputc('\n', stream);
    }
    std::fputc('\n', stream);
}

} // namespace sievo
