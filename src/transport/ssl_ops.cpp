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
#include "transport/stage.h"

#include <openssl/err.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace sievo {

namespace {

int NoRequest(Conn&, Conn*) {
    return 0;
}

} // namespace

ConnOps SslOps = {SslResolve, NoRequest, SslRead, SslWrite, SslClose};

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
        Set(gApp.ClientTimeout > 0 ? gApp.ClientTimeout : kDefaultClientTimeout);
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

int ServerHandshake(SslLib& lib, Conn& conn, SSL* ssl) {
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
    return CertPrompt(lib, host, rec, cert.get());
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
    if (!pair->ssl || SSL_set_fd(pair->ssl.get(), conn.Sock()) != 1 ||
        (browserEnd && !SslServerPrepare(pair->ssl.get(), *lib->prox, RequestHost(conn)))) {
        ERR_clear_error();
        return 0;
    }
    SSL_set_read_ahead(pair->ssl.get(), 0);
    if (!browserEnd) SslUseCurrentTrust(pair->ssl.get(), SslFolder() + kCertsPemFile);
    int r =
        browserEnd ? BrowserHandshake(conn, pair->ssl.get()) : ServerHandshake(*lib, conn, pair->ssl.get());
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
    // Bytes already decrypted wait inside the SSL connection, not on the socket.
    if (conn.recv_timeout != 0 && SSL_pending(ssl) == 0 && !WaitReadable(conn.Sock(), conn.recv_timeout))
        return -1;
    int r = SSL_read(ssl, buf, size);
    if (r > 0) return r;
    int err = SSL_get_error(ssl, r);
    ERR_clear_error();
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    conn.Set(ConnFlags::RecvFailed);
    return -1;
}

int SslWrite(Conn& conn, const char* data, int len) {
    SSL* ssl = conn.ssl ? conn.ssl->ssl.get() : nullptr;
    if (len <= 0 && ssl) return 0;
    int r = ssl ? SSL_write(ssl, data, len) : -1;
    if (r > 0) return r;
    ERR_clear_error();
    conn.Set(ConnFlags::SendFailed);
    return -1;
}

int SslClose(Conn& conn) {
    if (std::unique_ptr<SslPair> pair{conn.ssl}) {
        conn.ssl = nullptr;
        SSL* ssl = pair->ssl.get();
        // close_notify tells the peer the data ended here and was not cut off.
        if (ssl && SSL_is_init_finished(ssl) && conn.Sock() != kNoSocket) {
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
