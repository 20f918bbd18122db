// The Public Suffix List: plain, wildcard ("*.ck") and exception ("!www.ck") rules.

#include "filters/public_suffix.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace sievo {

namespace {

struct SuffixRules {
    std::unordered_set<std::string> plain;
    std::unordered_set<std::string> wildcard; // what follows "*."
    std::unordered_set<std::string> exception;
    int count = 0;
};

std::shared_mutex gRulesLock;
std::shared_ptr<const SuffixRules> gRules;

bool IsAddress(std::string_view h) {
    if (!h.empty() && (h.front() == '[' || h.find(':') != std::string_view::npos)) return true;
    for (char c : h)
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    return !h.empty();
}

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
            rules->exception.insert(r.substr(1));
        else if (r.compare(0, 2, "*.") == 0)
            rules->wildcard.insert(r.substr(2));
        else
            rules->plain.insert(r);
        ++rules->count;
    }
    std::fclose(f);
    int n = rules->count;
    std::unique_lock lock(gRulesLock);
    gRules = std::move(rules);
    return n;
}

int EnsurePublicSuffixList() {
    static std::once_flag once;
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
            if (rules->exception.count(std::string(cand))) {
                suffix = dot == std::string_view::npos ? h.size() : i + dot + 1;
                break;
            }
            if (rules->plain.count(std::string(cand)) ||
                (dot != std::string_view::npos && rules->wildcard.count(std::string(cand.substr(dot + 1))))) {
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
    size_t start = h.rfind('.', suffix - 2);
    return start == std::string::npos ? h : h.substr(start + 1);
}

} // namespace sievo
