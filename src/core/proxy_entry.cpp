#include "core/proxy_entry.h"
#include "text/string_helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>

namespace sievo {

namespace {

constexpr int MaxPort = 65535;

// Hosts and URL prefixes are made of the bytes from "!" to 0x7F.
bool IsEntryByte(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x21 && u <= 0x7F;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool ArrowAt(std::string_view t, std::size_t i) {
    return i + 1 < t.size() && t[i] == '-' && t[i + 1] == '>';
}

void Clear(ProxyEntry& e) {
    e.marks.store(0, std::memory_order_relaxed);
    e.host.clear();
    e.port = DefaultProxyPort;
    e.comment.clear();
    e.address.store(0, std::memory_order_relaxed);
    e.next_hop.reset();
    e.url_prefix.clear();
}

// "[v6 address]" from position i (at its "["), kept with its brackets: they also stand in the
// entry's text, CONNECT lines and Host headers. False when the brackets do not hold an address.
bool ParseBracketedHost(std::string_view t, std::size_t& i, ProxyEntry& e) {
    const std::size_t close = t.find(']', i);
    if (close == std::string_view::npos) return false;
    const std::string inner(t.substr(i + 1, close - i - 1));
    in6_addr a{};
    if (inet_pton(AF_INET6, inner.c_str(), &a) != 1) return false;
    e.host.assign(t.substr(i, close + 1 - i));
    i = close + 1;
    return true;
}

// One proxy of a chain from position i on, then its next hops. False on malformed text.
bool ParseHop(std::string_view t, std::size_t& i, ProxyEntry& e, int depth) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t'))
        ++i;
    if (EqualNoCase(t.substr(i, 7), "http://")) i += 7;

    std::size_t host_start = i;
    if (i < t.size() && t[i] == '[') {
        if (!ParseBracketedHost(t, i, e)) return false;
    } else {
        while (i < t.size() && IsEntryByte(t[i]) && t[i] != ':' && t[i] != '/' && !ArrowAt(t, i))
            ++i;
        // In a file these start a section, a comment or the current proxy's line; no host name
        // starts with one of them ("[" only an IPv6 literal, above).
        if (i == host_start || std::string_view("[#;>").find(t[host_start]) != std::string_view::npos)
            return false;
        e.host.assign(t.substr(host_start, i - host_start));
    }

    if (i < t.size() && t[i] == '/') {
        e.port = DefaultPrefixProxyPort;
    } else if (i + 1 < t.size() && t[i] == ':' && IsDigit(t[i + 1])) {
        long port = 0;
        for (++i; i < t.size() && IsDigit(t[i]); ++i)
            if (port <= MaxPort) port = port * 10 + (t[i] - '0');
        if (port <= 0 || port > MaxPort) return false;
        e.port = static_cast<int>(port);
    }

    if (i + 1 < t.size() && t[i] == ':' && t[i + 1] == 'C') {
        e.Mark(ProxyMarks::Tunnel);
        i += 2;
    }

    if (i < t.size() && t[i] == '/') {
        std::size_t prefix_start = i;
        while (i < t.size() && IsEntryByte(t[i]) && !ArrowAt(t, i))
            ++i;
        e.url_prefix.assign(t.substr(prefix_start, i - prefix_start));
    }

    if (ArrowAt(t, i)) {
        if (depth + 1 >= MaxProxyChain) return false;
        i += 2;
        e.next_hop = std::make_unique<ProxyEntry>();
        return ParseHop(t, i, *e.next_hop, depth + 1);
    }
    return true;
}

// A chain that enters the same proxy twice would only go round in circles.
bool ChainRepeats(const ProxyEntry& entry) {
    for (const ProxyEntry* a = &entry; a; a = a->next_hop.get())
        for (const ProxyEntry* b = a->next_hop.get(); b; b = b->next_hop.get())
            if (a->port == b->port && EqualNoCase(a->host, b->host)) return true;
    return false;
}

std::string_view TrimComment(std::string_view rest) {
    while (!rest.empty()) {
        auto u = static_cast<unsigned char>(rest.back());
        if (u > 0x20 && u < 0x80) break;
        rest.remove_suffix(1);
    }
    return rest;
}

void AppendHop(std::string& out, const ProxyEntry& e, const std::string& comment) {
    char port[16];
    std::snprintf(port, sizeof port, ":%d", e.port);
    out += e.host;
    out += port;
    if (e.Has(ProxyMarks::Tunnel)) out += ":C";
    if (!e.url_prefix.empty()) {
        out += e.url_prefix;
        // The blank keeps a following comment out of the prefix; a comment that starts with a
        // blank of its own needs none (one more would be read back into the comment).
        bool comment_separates = !comment.empty() && static_cast<unsigned char>(comment[0]) <= 0x20;
        if (!e.next_hop && !comment_separates) out += ' ';
    }
    if (e.next_hop) {
        out += "->";
        AppendHop(out, *e.next_hop, comment);
    }
}

} // namespace

int ParseProxyEntry(std::string_view text, ProxyEntry* entry) {
    Clear(*entry);
    std::size_t i = 0;
    if (!ParseHop(text, i, *entry, 0) || ChainRepeats(*entry)) {
        Clear(*entry);
        return 0;
    }
    entry->comment.assign(TrimComment(text.substr(i)));
    return 1;
}

std::unique_ptr<ProxyEntry> ParseProxyEntry(std::string_view text) {
    auto entry = std::make_unique<ProxyEntry>();
    if (!ParseProxyEntry(text, entry.get())) return nullptr;
    return entry;
}

std::string FormatProxyEntry(const ProxyEntry& entry) {
    std::string out;
    AppendHop(out, entry, entry.comment);
    out += entry.comment;
    return out;
}

bool ProxyEntryEqual(const ProxyEntry& a, const ProxyEntry& b) {
    if (a.Has(ProxyMarks::Deleted) || b.Has(ProxyMarks::Deleted)) return false;
    const ProxyEntry* x = &a;
    const ProxyEntry* y = &b;
    for (; x && y; x = x->next_hop.get(), y = y->next_hop.get()) {
        if (x->port != y->port || x->Has(ProxyMarks::Tunnel) != y->Has(ProxyMarks::Tunnel) ||
            !EqualNoCase(x->host, y->host) || !EqualNoCase(x->url_prefix, y->url_prefix))
            return false;
    }
    return x == nullptr && y == nullptr;
}

bool ProxyHostV6(const ProxyEntry& entry, in6_addr* out) {
    const std::string& h = entry.host;
    if (h.size() < 3 || h.front() != '[' || h.back() != ']') return false;
    return inet_pton(AF_INET6, h.substr(1, h.size() - 2).c_str(), out) == 1;
}

int ProxyChainLength(const ProxyEntry& entry) {
    int n = 0;
    for (const ProxyEntry* p = &entry; p; p = p->next_hop.get())
        ++n;
    return n;
}

} // namespace sievo
