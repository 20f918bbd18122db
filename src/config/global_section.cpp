#include "config/global_section.h"

#include "core/app_state.h"
#include "core/settings_flags.h"
#include "log/config_report.h"
#include "match/match_expr.h"
#include "platform/program_folder.h"
#include "proxy/listener.h"
#include "text/config_lines.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace sievo {

std::array<std::string, kTextureCount> TexturePaths;

namespace {

constexpr std::string_view kSection = "Global";
// Switches left out of a saved file while they are off.
constexpr uint32_t kWrittenOnlyWhenOn = kSfPromiscuous | kSfLowHTTP | kSfNoCmdURL | kSfCloseLocal;
constexpr uint32_t kFullLoadFlags = kSfPriorityBoost;

// Kept apart from Port because an override replaces the value there, and the configuration's own
// number would be lost.
std::atomic<int> gConfiguredPort{kDefaultPort};

// Folds ASCII letters only, so key matching does not depend on the locale.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool KeyIs(std::string_view key, std::string_view name) {
    if (key.size() != name.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (Lower(key[i]) != Lower(name[i])) return false;
    return true;
}

// With --port 9000 and a file that says 8080, gConfiguredPort becomes 8080 and Port 9000; without
// an override both become 8080.
void SetPort(int port) {
    gConfiguredPort = port;
    int forced = PortOverride.load();
    Port = forced ? forced : port;
}

void WriteQuoted(std::FILE* f, const char* key, const std::string& text) {
    if (!text.empty()) std::fprintf(f, "%s = \"%s\"\n", key, text.c_str());
}

std::string Dotted(uint32_t address) {
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    in_addr a{};
    // The address is already in network byte order, as s_addr expects, so no swap is needed.
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool ParseDotted(std::string_view text, uint32_t* address) {
    std::string s(TrimBlanks(text));
    in_addr a{};
    if (inet_pton(AF_INET, s.c_str(), &a) != 1) return false;
    *address = a.s_addr;
    return true;
}

// Returns whether the key was one of the value keys.
bool ReadValueKey(std::string_view key, std::string_view value) {
    if (KeyIs(key, "Port")) {
        int port = ParseConfigNumber(value);
        // A port the listener cannot bind would leave the proxy deaf: keep the one there is.
        if (port < kMinPort || port > kMaxPort)
            ConfigDropped(kSection, "Port", "not a port number from 1 to 65535: " + std::string(value));
        else
            SetPort(port);
    } else if (KeyIs(key, "AutoRun")) {
        gApp.AutoRun.assign(value);
    } else if (KeyIs(key, "BypassURL")) {
        if (!SetBypassURL(value))
            ConfigDropped(kSection, "BypassURL", "does not compile: " + std::string(value));
    } else if (KeyIs(key, "UCPrefix")) {
        gApp.UCPrefix.assign(value);
    } else if (KeyIs(key, "MaxCapURL")) {
        if (!IsConfigNumber(value))
            ConfigDropped(kSection, "MaxCapURL", "not a number: " + std::string(value));
        SetMaxCapURL(ParseConfigNumber(value));
    } else if (KeyIs(key, "ClientTimeout")) {
        if (!IsConfigNumber(value))
            ConfigDropped(kSection, "ClientTimeout", "not a number of seconds: " + std::string(value));
        gApp.ClientTimeout = ParseConfigNumber(value);
    } else if (KeyIs(key, "ServerTimeout")) {
        gApp.ServerTimeout = ParseConfigNumber(value);
    } else if (KeyIs(key, "MaxClients")) {
        gApp.MaxClients = ParseConfigNumber(value);
    } else if (KeyIs(key, "ListenAddress")) {
        const std::string address(TrimBlanks(value));
        PeerAddr bind{};
        // The listener takes "" as its default; the file must name an address.
        if (!address.empty() && ListenBindAddress(address, false, 0, &bind))
            gApp.ListenAddress = address == kDefaultListenAddress ? std::string() : address;
        else
            ConfigDropped(kSection, "ListenAddress",
                          "not a numeric IPv4 or IPv6 address (no brackets): " + std::string(value));
    } else if (KeyIs(key, "AccessRange")) {
        if (!ParseAccessRange(value, &gApp.AccessLow, &gApp.AccessHigh))
            ConfigDropped(kSection, "AccessRange",
                          "not two dotted IPv4 addresses joined by \"-\": " + std::string(value));
    } else {
        for (int i = 0; i < kTextureCount; ++i)
            if (KeyIs(key, kTextureKeys[i])) {
                std::string path(value);
                ExpandProgramPath(path, ProgramFolder());
                TexturePaths[static_cast<std::size_t>(i)] = std::move(path);
                return true;
            }
        return false;
    }
    return true;
}

} // namespace

void SetConfiguredPort(int port) {
    SetPort(port);
}

int ConfiguredPort() {
    // Under an override Port holds the forced number, and saving that would make a one-run choice
    // permanent.
    return PortOverride.load() ? gConfiguredPort.load() : Port.load();
}

int ParseAccessRange(std::string_view text, uint32_t* low, uint32_t* high) {
    std::size_t dash = text.find('-');
    uint32_t a = 0, b = 0;
    if (dash == std::string_view::npos || !ParseDotted(text.substr(0, dash), &a) ||
        !ParseDotted(text.substr(dash + 1), &b))
        return 0;
    *low = a;
    *high = b;
    return 1;
}

int SetBypassURL(std::string_view text) {
    // Replacing the expression frees the old one. An empty text stores null without calling the
    // compiler, so a null expression means either no text or one that failed; the return value
    // tells them apart.
    gApp.BypassExpr.reset(text.empty() ? nullptr : CompileExpr(std::string(text).c_str()));
    gApp.BypassURL.assign(text);
    return text.empty() || gApp.BypassExpr ? 1 : 0;
}

void ClearGlobalTexts() {
    gApp.AutoRun.clear();
    (void)SetBypassURL({}); // infallible
    gApp.UCPrefix.clear();
    for (std::string& path : TexturePaths)
        path.clear();
}

void SetFullLoadSettings() {
    SetPort(kDefaultPort);
    SettingsFlags = kFullLoadFlags | (SettingsFlags & kSfHtmlDebug);
    gApp.AccessLow = gApp.AccessHigh = 0;
    gApp.ListenAddress.clear();
    gApp.ClientTimeout = kDefaultClientTimeout;
    gApp.ServerTimeout = kDefaultServerTimeout;
    gApp.MaxClients = kDefaultMaxClients;
    ClearGlobalTexts();
}

void ReadGlobalSection(std::FILE* stream) {
    char line[ConfigLineSize];
    while (ReadConfigLine(stream, line, sizeof line) > 0) {
        std::string_view key, value;
        if (!SplitKeyValue(line, &key, &value) || ReadValueKey(key, value)) continue;
        bool known = false;
        // The position in the name table is the bit number: the name at index 3 sets or clears
        // mask 8. The loop stops at the first match.
        for (int bit = 0; bit < kSettingsKeyCount && !known; ++bit)
            if (KeyIs(key, kSettingsKeyNames[bit])) {
                known = true;
                if (!IsTruthValue(value))
                    ConfigDropped(kSection, key, "not TRUE or FALSE, taken as FALSE: " + std::string(value));
                if (ParseTruth(value))
                    SettingsFlags |= 1u << bit;
                else
                    SettingsFlags &= ~(1u << bit);
            }
        if (!known) ConfigDropped(kSection, key, "unknown key, ignored");
    }
}

void WriteGlobalSection(std::FILE* f) {
    std::fputs("[Global]\n", f);
    const uint32_t flags = SettingsFlags;
    for (int bit = 0; bit < kSettingsKeyCount; ++bit) {
        const uint32_t mask = 1u << bit;
        if ((flags & mask) || !(kWrittenOnlyWhenOn & mask))
            WriteTruthLine(f, kSettingsKeyNames[bit], (flags & mask) != 0);
    }
    if (gApp.ClientTimeout != kDefaultClientTimeout)
        std::fprintf(f, "%s = %d\n", "ClientTimeout", gApp.ClientTimeout.get());
    if (gApp.ServerTimeout != kDefaultServerTimeout)
        std::fprintf(f, "%s = %d\n", "ServerTimeout", gApp.ServerTimeout.get());
    if (gApp.MaxClients != kDefaultMaxClients)
        std::fprintf(f, "%s = %d\n", "MaxClients", gApp.MaxClients.get());
    WriteQuoted(f, "AutoRun", gApp.AutoRun);
    WriteQuoted(f, "BypassURL", gApp.BypassURL);
    WriteQuoted(f, "UCPrefix", gApp.UCPrefix);
    for (int i = 0; i < kTextureCount; ++i) {
        std::string path = TexturePaths[static_cast<std::size_t>(i)];
        ShortenProgramPath(path, ProgramFolder());
        WriteQuoted(f, kTextureKeys[i], path);
    }
    if (gApp.AccessLow || gApp.AccessHigh) {
        std::fprintf(f, "%s = %s-", "AccessRange", Dotted(gApp.AccessLow).c_str());
        std::fprintf(f, "%s\n", Dotted(gApp.AccessHigh).c_str());
    }
    if (!gApp.ListenAddress.empty())
        std::fprintf(f, "%s = %s\n", "ListenAddress", gApp.ListenAddress.c_str());
    std::fprintf(f, "%s = %d\n", "Port", ConfiguredPort());
    std::fprintf(f, "%s = %d\n\n", "MaxCapURL", MaxCapURL());
}

} // namespace sievo
