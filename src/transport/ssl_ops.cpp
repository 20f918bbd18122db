#include "transport/ssl_ops.h"

#include "transport/ssl_certs.h"
#include "transport/ssl_trust.h"

#include "core/app_state.h"
#include "core/request_info.h"
#include "core/session.h"
#include "log/log.h"
#include "platform/ui_seam.h"
#include "transport/sock_ops.h"
#include "transport/ssl_cert_host.h"
#include "transport/ssl_context.h"
#include "transport/ssl_lib.h"
#include "transport/ssl_prompt.h"
#include "transport/ssl_read_ahead.h"
#include "transport/stage.h"

#include <openssl/err.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace sievo {

namespace {

constexpr int kTlsRecordHeader = 5; // type, version, length of the body

int NoRequest(Conn&, Conn*) {
    return 0;
}

} // namespace

ConnOps SslOps = {SslResolve, NoRequest, SslRead, SslWrite, SslClose, SslWriteBoth};

namespace {

// The request's host name without the port.
std::string RequestHost(const Conn& conn) {
    const RequestInfo* rq = conn.request;
    if (!rq || !rq->host) return {};
    std::string h(rq->host, rq->host_len);
    if (h.empty() || h.front() != '[') h = h.substr(0, h.find(':'));
    return h;
}

// A stalled handshake must not hold the thread for ever: both directions give up after
// ClientTimeout seconds while the handshake runs.
struct HandshakeTimeout {
    int sock;
    explicit HandshakeTimeout(int s) : sock(s) {
        const int timeout = gApp.ClientTimeout;
        Set(timeout > 0 ? timeout : kDefaultClientTimeout);
    }
    ~HandshakeTimeout() { Set(0); }
    void Set(int seconds) const {
        timeval tv{seconds, 0};
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
};

void LogVerifyProblems(const std::string& text) {
    if (!LogWants(kLogAny)) return;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string line = "R" + text.substr(at, end - at);
        LogPost(line.c_str());
        at = end + 2;
    }
}

// "host:port" of the server the conn's request goes to.
std::string SessionKey(const Conn& conn) {
    const RequestInfo* rq = conn.request;
    if (!rq) return {};
    return RequestHost(conn) + ":" + std::to_string(rq->port);
}

// *trusted tells whether the server passed every check (or the user allowed the site for the
// session): only then may its sessions be kept, since a resumed session skips the checks.
int ServerHandshake(SslLib& lib, Conn& conn, SSL* ssl, bool* trusted) {
    SSL_set_connect_state(ssl);
    if (conn.line_buf) conn.line_buf[0] = 0;
    std::string host = RequestHost(conn);
    CertHost ch;
    bool named = CertHostParse(host, ch) && !ch.isIp;
    if (named) SSL_set_tlsext_host_name(ssl, ch.name.c_str()); // SNI carries names only

    SslVerifyRecord rec;
    rec.allowed = AllowedSitesHas(lib.allowed, host);
    rec.conn = &conn;
    rec.ssl = ssl;
    SSL_set_ex_data(ssl, SslVerifyIndex(), &rec);
    int r;
    {
        HandshakeTimeout bound(conn.Sock());
        r = SSL_connect(ssl);
    }
    SSL_set_ex_data(ssl, SslVerifyIndex(), nullptr);
    ERR_clear_error();
    if (r <= 0) return r;
    LogVerifyProblems(rec.problemText);
    X509Ptr cert(SSL_get1_peer_certificate(ssl));
    CheckCertHost(rec, cert.get(), host);
    *trusted = rec.allowed || rec.problems == 0;
    return CertPrompt(lib, host, rec, cert.get());
}

// Resumes with a session kept for the server when there is one.
void OfferSession(SslLib& lib, SslPair& pair, const std::string& key) {
    SSL* ssl = pair.ssl.get();
    X509_STORE* trust = nullptr;
    if (SSL_get0_verify_cert_store(ssl, &trust) != 1 || !trust) trust = SSL_CTX_get_cert_store(pair.ctx);
    pair.trust = trust;
    SslSessionsTrust(*lib.sessions, trust);
    SSL_set_ex_data(ssl, SslPairIndex(), &pair);
    if (SslSessionPtr kept = SslSessionTake(*lib.sessions, key)) SSL_set_session(pair.ssl.get(), kept.get());
}

// After a trusted handshake: sessions that arrive from now on (TLS 1.3 tickets) are kept,
// and so is the one just made when it can be resumed already (TLS 1.2).
void KeepSessions(SslLib& lib, SslPair& pair, std::string key) {
    pair.sessions = lib.sessions;
    pair.sessionKey = std::move(key);
    SSL* ssl = pair.ssl.get();
    if (!SSL_session_reused(ssl) && SSL_SESSION_is_resumable(SSL_get0_session(ssl)))
        SslSessionPut(*lib.sessions, pair.sessionKey, SslSessionPtr(SSL_get1_session(ssl)), pair.trust);
}

int BrowserHandshake(Conn& conn, SSL* ssl) {
    // Every SSL write is a record of its own; waiting to merge them with the next one (Nagle)
    // meets the browser's delayed acknowledgement and stalls each reply by tens of ms.
    int one = 1;
    setsockopt(conn.Sock(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL_set_accept_state(ssl);
    HandshakeTimeout bound(conn.Sock());
    int r = SSL_accept(ssl);
    ERR_clear_error();
    return r;
}

} // namespace

int SslStart(Conn& conn) {
    int flushed = ChainFlush(conn);
    if (flushed < 0) return flushed;
    std::shared_ptr<SslLib> lib = SslLibGet();
    if (!lib || conn.Sock() == kNoSocket) return 0;
    bool browserEnd = conn.Has(ConnFlags::SslServer);
    SSL_CTX* ctx = browserEnd ? lib->server.get() : lib->client.get();
    std::unique_ptr<SslPair> pair(new (std::nothrow) SslPair);
    if (!pair) return 0;
    pair->ctx = ctx;
    pair->ssl.reset(SSL_new(ctx));
    if (!pair->ssl || SslSetConnIo(pair->ssl.get(), conn) != 1 ||
        (browserEnd && !SslServerPrepare(pair->ssl.get(), *lib->prox, RequestHost(conn)))) {
        ERR_clear_error();
        return 0;
    }
    SSL_set_read_ahead(pair->ssl.get(), 0);
    int r;
    if (browserEnd) {
        r = BrowserHandshake(conn, pair->ssl.get());
    } else {
        SslUseCurrentTrust(pair->ssl.get(), SslFolder() + kCertsPemFile);
        std::string key = SessionKey(conn);
        OfferSession(*lib, *pair, key);
        bool trusted = false;
        r = ServerHandshake(*lib, conn, pair->ssl.get(), &trusted);
        if (r == 1 && trusted) KeepSessions(*lib, *pair, std::move(key));
    }
    conn.ssl = pair.release(); // the conn (or the pool slot it moves to) owns it; SslClose frees it
    conn.Set(ConnFlags::SslStarted);
    conn.ops = &SslOps;
    return r;
}

int SslResolve(Conn& conn, Conn* browser) {
    if (!SslLibGet() && !SslInit()) return 0;
    conn.Set(ConnFlags::SslTunnel);
    return SockResolve(conn, browser);
}

int SslRead(Conn& conn, char* buf, int size) {
    SSL* ssl = conn.ssl ? conn.ssl->ssl.get() : nullptr;
    if (!ssl || size <= 0) {
        conn.Set(ConnFlags::RecvFailed);
        return -1;
    }
    // Bytes already decrypted, or read ahead before SSL started, are not on the socket.
    if (SSL_pending(ssl) == 0 && SslReadAheadLeft(ssl) == 0 && !WaitConnReadable(conn)) return -1;
    int r = SSL_read(ssl, buf, size);
    if (r > 0) return r;
    int err = SSL_get_error(ssl, r);
    ERR_clear_error();
    if (err == SSL_ERROR_ZERO_RETURN) {
        // Ends without close_notify are taken as ends (many peers close bare), but nothing
        // says what came before was all. Without read-ahead nothing past a close_notify is
        // read, so a socket at its end means the end came from TCP alone.
        if (BIO_eof(SSL_get_rbio(ssl))) conn.Set(ConnFlags::EndUnconfirmed);
        return 0;
    }
    conn.Set(ConnFlags::RecvFailed);
    return -1;
}

int SslInputAtHand(Conn& conn) {
    SSL* ssl = conn.ssl ? conn.ssl->ssl.get() : nullptr;
    if (!ssl) return 0;
    if (SSL_pending(ssl) > 0 || SslReadAheadLeft(ssl) > 0) return 1;
    // A record read in part would leave the socket in the middle of the next one.
    if (SSL_has_pending(ssl)) return 0;
    const int fd = conn.Sock();
    int waiting = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &waiting) != 0 || waiting < kTlsRecordHeader) return 0;
    unsigned char head[kTlsRecordHeader];
    if (recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) != kTlsRecordHeader) return 0;
    const int body = (head[3] << 8) | head[4];
    return waiting >= kTlsRecordHeader + body ? 1 : 0;
}

namespace {

// Writes all of data, in as many SslWrite calls as it takes. 1, or 0 on failure.
int SslWriteAll(Conn& conn, const char* data, int len) {
    while (len > 0) {
        const int r = SslWrite(conn, data, len);
        if (r <= 0) return 0;
        data += r;
        len -= r;
    }
    return 1;
}

} // namespace

int SslWrite(Conn& conn, const char* data, int len) {
    SSL* ssl = conn.ssl ? conn.ssl->ssl.get() : nullptr;
    if (len <= 0 && ssl) return 0;
    int r = ssl ? SSL_write(ssl, data, len) : -1;
    if (r > 0) return r;
    ERR_clear_error();
    conn.Set(ConnFlags::SendFailed);
    return -1;
}

int SslWriteBoth(Conn& conn, const char* a, int an, const char* b, int bn) {
    if (an < 0 || bn < 0 || an >= kTlsRecordData) return -1;
    // Every record after the first is a full one cut from b; the first holds a and what of b
    // is left over, at least a byte of it.
    const int records = (an + bn + kTlsRecordData - 1) / kTlsRecordData;
    const int joined = std::max(std::min(bn, 1), bn - (records - 1) * kTlsRecordData);
    char first[kTlsRecordData];
    std::memcpy(first, a, static_cast<size_t>(an));
    std::memcpy(first + an, b, static_cast<size_t>(joined));
    if (!SslWriteAll(conn, first, an + joined) || !SslWriteAll(conn, b + joined, bn - joined)) return -1;
    return an + bn;
}

int SslEndSending(Conn& conn) {
    SSL* ssl = conn.ssl ? conn.ssl->ssl.get() : nullptr;
    if (!ssl || !SSL_is_init_finished(ssl) || conn.Sock() == kNoSocket) return 0;
    HandshakeTimeout bound(conn.Sock());
    const int r = SSL_shutdown(ssl); // 0: sent, the peer's is still to come
    ERR_clear_error();
    return r >= 0 && (SSL_get_shutdown(ssl) & SSL_SENT_SHUTDOWN) ? 1 : 0;
}

int SslClose(Conn& conn) {
    if (std::unique_ptr<SslPair> pair{conn.ssl}) {
        conn.ssl = nullptr;
        SSL* ssl = pair->ssl.get();
        // close_notify tells the peer the data ended here and was not cut off. Once sent, a
        // second SSL_shutdown would only wait for the peer's.
        if (ssl && SSL_is_init_finished(ssl) && !(SSL_get_shutdown(ssl) & SSL_SENT_SHUTDOWN) &&
            conn.Sock() != kNoSocket) {
            HandshakeTimeout bound(conn.Sock());
            SSL_shutdown(ssl);
        }
        ERR_clear_error();
    }
    return SockClose(conn);
}

void Ssl_PrintStats(Conn& conn, char letter) {
    if (!conn.Has(ConnFlags::SslTunnel) || !conn.ssl || !conn.ssl->ssl) return;
    SSL* ssl = conn.ssl->ssl.get();
    const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
    char line[160];
    std::snprintf(line, sizeof line, "%cSSL cipher %s %s (%d bits)", letter, SSL_get_version(ssl),
                  cipher ? SSL_CIPHER_get_name(cipher) : "(none)",
                  cipher ? SSL_CIPHER_get_bits(cipher, nullptr) : 0);
    LogPost(line);
}

int SslStartServer(Session& s) {
    s.client.Set(ConnFlags::SslServer | ConnFlags::SslTunnel);
    return SslStart(s.client) > 0 ? 1 : 0;
}

int SslTunnelHostOk(const char* host, int len) {
    if (!host || len <= 0) return 0;
    CertHost h;
    if (!CertHostParse(std::string_view(host, size_t(len)), h)) return 0;
    return 1;
}

} // namespace sievo
