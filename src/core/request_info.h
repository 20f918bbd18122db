#pragma once
// The parsed request of one browser connection. The text pointers point into the record's
// own line copy, which the parser edits in place; the record is therefore only copied back
// onto itself (RewriteRequest keeps a snapshot and restores it on failure).

#include <cstddef>
#include <cstdint>

namespace sievo {

struct ProxyEntry;
struct UrlEntry;

// Size of the request line copy.
inline constexpr int kRequestLineSize = 4096;

// The local pseudo-host: the reserved name the proxy answers itself (html folder, info pages).
inline constexpr char kLocalHostName[] = "sievomat.invalid";

struct ReqFlags {
    static constexpr std::uint16_t NoFreeze = 0x2;
    static constexpr std::uint16_t NoWebFilter = 0x4;
    static constexpr std::uint16_t NoHeadersOut = 0x8;
    static constexpr std::uint16_t NoHeadersIn = 0x10;
    static constexpr std::uint16_t Https = 0x20;
    static constexpr std::uint16_t LocalFile = 0x40;
    static constexpr std::uint16_t HtmlFolder = 0x80;
    static constexpr std::uint16_t Rewritten = 0x100;
    static constexpr std::uint16_t ViewSource = 0x200;
    static constexpr std::uint16_t ForceFilter = 0x400;
    static constexpr std::uint16_t Forwarded = 0x800;
    static constexpr std::uint16_t Highlight = 0x1000;
    static constexpr std::uint16_t BadRequest = 0x2000;
    static constexpr std::uint16_t InfoPage = 0x4000;
    static constexpr std::uint16_t Upgrade = 0x8000; // asks the server to switch protocols

    // All four set: no filtering of any kind.
    static constexpr std::uint16_t Bypass = NoFreeze | NoWebFilter | NoHeadersOut | NoHeadersIn;
};

struct RequestInfo {
    ProxyEntry* proxy = nullptr;   // external proxy chosen for this request, or none
    UrlEntry* url_entry = nullptr; // entry in the recent URL list, or none

    char* method = nullptr;    // start of the line
    char* url = nullptr;       // the scheme, or the "/" when there is none
    char* host = nullptr;      // start of the host part
    char* port_text = nullptr; // the ":" before the port, or none
    char* path = nullptr;      // the first "/" of the path
    char* query = nullptr;     // the "?", or none
    char* fragment = nullptr;  // the "#", or none
    char* url_end = nullptr;   // a zero byte is written here

    std::uint16_t method_len = 0;
    std::uint16_t scheme_len = 0; // up to and including ":" (5 for "http:"), 0 without a scheme
    std::uint16_t host_len = 0;
    std::uint16_t port_text_len = 0; // ":" and the digits
    std::uint16_t path_len = 0;      // up to "?", "#" or the URL end
    std::uint16_t query_len = 0;     // including "?"
    std::uint16_t fragment_len = 0;  // including "#"
    std::uint16_t port = 0;          // 0 for local requests
    std::uint8_t http_major = 0;     // 0 when the line has no version
    std::uint8_t http_minor = 0;     // 9 when the line has no version
    std::uint16_t line_len = 0;      // up to the end of the version
    std::uint16_t tunnel_flags = 0;  // only ReqFlags::Rewritten, carried into a tunnel's requests
    std::uint16_t flags = 0;         // ReqFlags

    char line[kRequestLineSize] = {};

    bool Has(std::uint16_t f) const { return (flags & f) != 0; }
};

} // namespace sievo
