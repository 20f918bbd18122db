#pragma once
// One endpoint the proxy reads from or writes to: a browser connection, a server (or external
// proxy) connection, or a local file served like a reply.

#include "core/header_list.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <vector>

namespace sievo {

struct Conn;
struct Stage;
struct RequestInfo; // the Session's parsed request (core/request_info.h)
struct ReplyStatus; // the Session's reply status record (core/session.h)
struct SslPair;     // the SSL layer's per-connection object {context, connection}
struct RequestBody; // the Session's copy of a request body as it went out

// The handle variable a Conn points at holds this when there is no socket (fd 0 is a valid
// descriptor on POSIX, so "none" cannot be 0 here).
inline constexpr int kNoSocket = -1;

// A socket address of either family, network byte order; `sa.sa_family` tells which.
union PeerAddr {
    sockaddr sa;
    sockaddr_in v4;
    sockaddr_in6 v6;
};

// Size of the Session's line buffer that both Conns share.
inline constexpr int kLineBufSize = 4096;

struct ConnFlags {
    static constexpr uint32_t Reloaded = 0x1;         // browser: forced reload seen in this request
    static constexpr uint32_t LastTry = 0x2;          // browser: the current attempt is the last
    static constexpr uint32_t ChunkedIn = 0x4;        // the body read from here is chunked
    static constexpr uint32_t ChunkedOut = 0x8;       // the body written here is put into chunks
    static constexpr uint32_t SslTunnel = 0x10;       // the connection is an SSL tunnel
    static constexpr uint32_t SslStarted = 0x20;      // SSL has been started on the connection
    static constexpr uint32_t SslServer = 0x40;       // browser end, the proxy is the SSL server
    static constexpr uint32_t KeepAlive = 0x80;       // stays open after the current message
    static constexpr uint32_t Pooled = 0x100;         // server: taken from the keep-alive pool
    static constexpr uint32_t RecvFailed = 0x200;     // a receive failed
    static constexpr uint32_t SendFailed = 0x400;     // a send failed
    static constexpr uint32_t BodyDone = 0x800;       // the whole body has been read
    static constexpr uint32_t Redirected = 0x1000;    // browser: request line replaced, connect again
    static constexpr uint32_t JumpReply = 0x2000;     // browser: answer with a redirect
    static constexpr uint32_t LineRewritten = 0x4000; // browser: request line rewritten once
    static constexpr uint32_t BrowserSide = 0x8000;   // the browser side of a Session
    static constexpr uint32_t BodySent = 0x10000;     // browser: request body forwarded
    static constexpr uint32_t BodyBroken = 0x20000;   // the body read from here stopped short of its framing
    static constexpr uint32_t TimedOut = 0x40000;     // a read gave up waiting (time-out or deadline)
    static constexpr uint32_t StreamCut = 0x80000;    // a header line ended with the stream, no line end
    static constexpr uint32_t EndUnconfirmed = 0x100000; // SSL: the stream ended bare, no close_notify
};

// The five operations a Conn does its I/O through; plain socket, SSL and local file tables.
struct ConnOps {
    // 1 when the peer address is known, 0 when the request is finished (error page sent).
    int (*resolve)(Conn& conn, Conn* browser);
    // 1 request sent and reply head read, 0 request finished, -1 attempt may be retried.
    int (*request)(Conn& conn, Conn* browser);
    // Bytes read (>= 1), 0 at the end of the stream, -1 on failure or time-out.
    int (*read)(Conn& conn, char* buf, int size);
    // Bytes written, -1 on failure.
    int (*write)(Conn& conn, const char* data, int len);
    // Platform result; the handle becomes none.
    int (*close)(Conn& conn);
    // Writes all of a, then all of b, together where the medium allows (one packet, one TLS
    // record): an + bn, or -1 on failure. Null: two writes.
    int (*write_both)(Conn& conn, const char* a, int an, const char* b, int bn) = nullptr;
};

struct Conn {
    SslPair* ssl = nullptr;
    int* socket = nullptr;            // lives outside the Conn so that KillConnections can close it
    PeerAddr* peer = nullptr;         // where the server side connects (the address that answered)
    std::vector<PeerAddr> candidates; // every address of the server, in the order to try them
    const ConnOps* ops = nullptr;
    Stage* chain = nullptr;   // outermost stage; all reads and writes start here
    Stage* base = nullptr;    // innermost stage, the Conn's own buffered I/O
    char* line_buf = nullptr; // the Session's kLineBufSize-byte line buffer
    RequestInfo* request = nullptr;
    ReplyStatus* status = nullptr;
    RequestBody* body = nullptr; // browser: kept so that a retry can send the body again
    HeaderList headers;          // request headers (browser side) or reply headers (server side)
    int ConnId = 0;
    int content_kind = 0; // kind of the reply body being relayed, 0 for none
    uint32_t flags = 0;   // ConnFlags
    int recv_timeout = 0; // seconds; 0 waits without limit
    // TickMs() after which every read fails, whatever recv_timeout allows; 0 = none.
    uint64_t read_deadline = 0;

    Conn() = default;
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    ~Conn(); // destroys every stage still on the chain and frees the header list

    bool Has(uint32_t f) const { return (flags & f) != 0; }
    void Set(uint32_t f) { flags |= f; }
    void Clear(uint32_t f) { flags &= ~f; }
    // The socket handle, or kNoSocket when there is none.
    int Sock() const { return socket ? *socket : kNoSocket; }
};

} // namespace sievo
