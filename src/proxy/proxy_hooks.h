#pragma once
// The points where the request cycle calls subsystems that build on it: filters, the recent
// URL list, external proxies, SSL, content stages, configuration loading. Each
// subsystem fills its entries at start-up; an empty entry means "nothing to do" and the
// request is served as if the filter list were empty.

#include <cstdint>

namespace sievo {

struct Conn;
struct ConnOps;
struct HeaderList;
struct ProxyEntry;
struct Session;
struct SslPair;

// Which header filters FilterHeaders runs.
inline constexpr int kFilterRequestHeaders = 0x200;
inline constexpr int kFilterReplyHeaders = 0x100;

// States of a recent URL entry.
enum UrlState : int {
    kUrlDns = 1,
    kUrlConnecting = 2,
    kUrlLoading = 3,
    kUrlClosed = 4,
    kUrlRequest = 5,
    kUrlReply = 6,
    kUrlRetry = 7,
};

struct ProxyHooks {
    // Header filters on conn's header list (which: kFilterRequestHeaders or
    // kFilterReplyHeaders). Nonzero when a filter killed the request.
    int (*FilterHeaders)(Conn& conn, Session& s, int which) = nullptr;
    // Nonzero when the BypassURL expression matches the request.
    int (*MatchBypass)(Session& s) = nullptr;
    // Web page filtering and GIF freezing of a reply body; positive when the body was moved.
    int (*FilterPage)(Conn& remote, Conn& browser) = nullptr;
    int (*FreezeGIF)(Conn& remote, Conn& browser) = nullptr;

    // External proxies: the proxy for this request number, or null; adds the proxy's
    // "Proxy-Authorization" header to the request headers.
    ProxyEntry* (*SelectProxy)(int conn_id) = nullptr;
    void (*AddProxyAuth)(Session& s) = nullptr;

    // Recent URL list.
    void (*AddUrl)(Conn& browser) = nullptr;
    void (*SetUrlState)(Conn& browser, int state) = nullptr;
    void (*SetUrlReply)(Conn& browser, const char* content_type, std::int64_t length) = nullptr;
    // The body's length once it is known only at its end (chunked or filtered replies).
    void (*SetUrlLength)(Conn& browser, std::int64_t length) = nullptr;

    // SSL: the operations for https URLs; loading the libraries (1 when ready); starting the
    // proxy's SSL server side on the browser connection (1 when the tunnel is decrypted); the
    // host check; the statistics line logged before the head of a conn under SSL.
    const ConnOps* SslOps = nullptr;
    int (*SslLoad)() = nullptr;
    int (*SslStartServer)(Session& s) = nullptr;
    // Whether a CONNECT target host (no port) may be decrypted; others are refused.
    int (*SslHostOk)(const char* host, int len) = nullptr;
    void (*SslLogStats)(Conn& conn) = nullptr;
    // Whether the SSL layer holds bytes of the connection not yet read (a stored connection
    // with such bytes is out of step).
    int (*SslHasPending)(const SslPair* ssl) = nullptr;

    // Content stages: decoding of the reply body (1 when the body can be read decoded or has
    // no encoding, 0 when its encoding cannot be undone); source view; posted-data log.
    int (*SetupDecoding)(Conn& remote) = nullptr;
    // Undoing a gzip or deflate transfer coding (1 when the decoder is in place).
    int (*DecodeTransfer)(Conn& remote) = nullptr;
    void (*StartSourceView)(Conn& browser) = nullptr;
    void (*SourceMarkup)(Conn& browser, const char* text) = nullptr;
    void (*AddPostLog)(Conn& remote) = nullptr;
    void (*RemovePostLog)(Conn& remote) = nullptr;

    // The info pages under "/.pinfo/" of the local pseudo-host; ends the request (0).
    int (*ServeInfoPage)(Session& s) = nullptr;

    // Blocklist files changed on disk are read again (when requests start after a pause).
    void (*ReloadBlockfiles)() = nullptr;

    // Configuration loading by URL: 1 when the file was loaded; whether the main window is
    // carrying out a command (no load then); the main window's title after a load.
    int (*LoadConfig)(const char* path) = nullptr;
    int (*MainWindowBusy)() = nullptr;
    void (*ShowTitle)() = nullptr;
};

extern ProxyHooks gProxyHooks;

} // namespace sievo
