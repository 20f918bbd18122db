// The Public Suffix List: plain, wildcard ("*.ck") and exception ("!www.ck") rules.

#include "filters/public_suffix.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace sievo {

namespace {

// Rule kinds of one name, as bits: several kinds can share a name.
constexpr uint8_t kRulePlain = 1;
constexpr uint8_t kRuleWildcard = 2; // "*." in front of the name
constexpr uint8_t kRuleException = 4;

// is_transparent here and in std::equal_to<> lets Kinds look up a string_view without building a
// std::string.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct SuffixRules {
    std::unordered_map<std::string, uint8_t, NameHash, std::equal_to<>> rules;
    // Counts rule lines, so a rule listed twice counts twice.
    int count = 0;

    uint8_t Kinds(std::string_view name) const {
        auto it = rules.find(name);
        return it == rules.end() ? 0 : it->second;
    }
};

std::shared_mutex gRulesLock;
// Null until a file has been read; each load swaps in a whole new list instead of changing this
// one.
std::shared_ptr<const SuffixRules> gRules;

// Digits and dots alone pass as IPv4, a leading bracket or any colon as IPv6; an empty host is no
// address.
bool IsAddress(std::string_view h) {
    if (!h.empty() && (h.front() == '[' || h.find(':') != std::string_view::npos)) return true;
    for (char c : h)
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    return !h.empty();
}

// Copies the pointer under the lock, so a caller can search its list unlocked while a load
// replaces gRules.
std::shared_ptr<const SuffixRules> Rules() {
    std::shared_lock lock(gRulesLock);
    return gRules;
}

} // namespace

int LoadPublicSuffixList(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    auto rules = std::make_shared<SuffixRules>();
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) {
        std::string_view s(buf);
        size_t e = s.find_first_of(" \t\r\n");
        s = s.substr(0, e);
        if (s.empty() || s.substr(0, 2) == "//") continue;
        std::string r(s);
        for (char& c : r)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (r[0] == '!')
            rules->rules[r.substr(1)] |= kRuleException;
        else if (r.compare(0, 2, "*.") == 0)
            rules->rules[r.substr(2)] |= kRuleWildcard;
        else
            rules->rules[r] |= kRulePlain;
        ++rules->count;
    }
    std::fclose(f);
    int n = rules->count;
    // Locked only for the swap, so lookups go on while the file is parsed.
    std::unique_lock lock(gRulesLock);
    gRules = std::move(rules);
    return n;
}

int EnsurePublicSuffixList() {
    static std::once_flag once;
    // The files are tried once per process: if none gave a rule, later calls do not try them
    // again.
    std::call_once(once, [] {
        if (Rules()) return;
        for (const char* p : kPublicSuffixFiles)
            if (LoadPublicSuffixList(p) > 0) return;
    });
    auto r = Rules();
    return r ? r->count : 0;
}

std::string RegistrableDomain(std::string_view host) {
    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    std::string h(host);
    for (char& c : h)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (IsAddress(h)) return h;
    EnsurePublicSuffixList();
    auto rules = Rules();
    // Where the public suffix starts, found from the longest candidate down.
    size_t suffix = std::string::npos;
    for (size_t i = 0; i < h.size(); i = h.find('.', i) + 1) {
        std::string_view cand = std::string_view(h).substr(i);
        size_t dot = cand.find('.');
        if (rules) {
            uint8_t kinds = rules->Kinds(cand);
            if (kinds & kRuleException) {
                suffix = dot == std::string_view::npos ? h.size() : i + dot + 1;
                break;
            }
            if ((kinds & kRulePlain) ||
                (dot != std::string_view::npos && (rules->Kinds(cand.substr(dot + 1)) & kRuleWildcard))) {
                suffix = i;
                break;
            }
        }
        if (dot == std::string_view::npos) { // no rule: the last label is the suffix
            suffix = i;
            break;
        }
    }
    if (suffix == std::string::npos || suffix == 0) return h;
    // suffix - 1 is the dot before the suffix, so the search starts left of it: with suffix 12 it
    // starts at 10, finds the dot at 3 and returns "example.co.uk".
    size_t start = h.rfind('.', suffix - 2);
    return start == std::string::npos ? h : h.substr(start + 1);
}

} // namespace sievo
