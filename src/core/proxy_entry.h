#pragma once
// One external proxy: host, port, an optional URL prefix and an optional next hop (a chain of
// proxies entered one after the other with CONNECT).
//
// Once an entry is in the proxy list its texts, port and chain never change; only the marks
// and the resolved address do, from any thread, so those two are atomic words.

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sievo {

struct ProxyMarks {
    static constexpr std::uint32_t New = 0x2;     // added while the selector dialog is open
    static constexpr std::uint32_t Deleted = 0x4; // removed while the selector dialog is open
    static constexpr std::uint32_t Bad = 0x8;     // lookup or connect failed
    static constexpr std::uint32_t Tunnel = 0x10; // entered with CONNECT
};

// Port of an entry without one, and of one whose host is followed directly by "/".
constexpr int DefaultProxyPort = 8080;
constexpr int DefaultPrefixProxyPort = 80;
// Longest chain an entry may hold (the entry itself included).
constexpr int MaxProxyChain = 16;
// Longest entry text FormatProxyEntry writes, as the selector's drop-down holds it.
constexpr std::size_t ProxyEntryTextMax = 1024;

struct ProxyEntry {
    std::atomic<std::uint32_t> marks{0};
    std::string host; // a name, a dotted address, or an IPv6 address in brackets
    int port = DefaultProxyPort;
    std::string comment;                   // empty: none; leading blanks kept
    std::atomic<std::uint32_t> address{0}; // IPv4, network byte order; 0 until resolved
    std::unique_ptr<ProxyEntry> next_hop;  // the next proxy of this entry's chain
    std::string url_prefix;                // empty: none; else starts with "/"

    ProxyEntry() = default;
    ProxyEntry(const ProxyEntry&) = delete;
    ProxyEntry& operator=(const ProxyEntry&) = delete;

    bool Has(std::uint32_t mark) const { return (marks.load(std::memory_order_relaxed) & mark) != 0; }
    void Mark(std::uint32_t mark) { marks.fetch_or(mark, std::memory_order_relaxed); }
    void Unmark(std::uint32_t mark) { marks.fetch_and(~mark, std::memory_order_relaxed); }
};

// Parses one entry text into *entry (its old texts and chain are released first). Returns 1,
// or 0 when the text holds no usable entry: no host, brackets around no IPv6 address, a port of
// 0 or above 65535, a chain that names the same proxy twice or is longer than MaxProxyChain.
// *entry is then left empty.
[[nodiscard]] int ParseProxyEntry(std::string_view text, ProxyEntry* entry);

// A new entry parsed from text, or null.
[[nodiscard]] std::unique_ptr<ProxyEntry> ParseProxyEntry(std::string_view text);

// The entry's text: "host:port", ":C" for a tunnel, the URL prefix, "->" and the next hop,
// then the comment.
std::string FormatProxyEntry(const ProxyEntry& entry);

// Same host and URL prefix (without case), port, tunnel mark and chain. An entry marked
// deleted is never equal to anything.
bool ProxyEntryEqual(const ProxyEntry& a, const ProxyEntry& b);

// True when the entry's host is a bracketed IPv6 address, which *out then receives. Such a
// host needs no lookup; its address field stays 0.
bool ProxyHostV6(const ProxyEntry& entry, in6_addr* out);

// The number of proxies in the entry's chain, the entry itself included.
int ProxyChainLength(const ProxyEntry& entry);

} // namespace sievo
