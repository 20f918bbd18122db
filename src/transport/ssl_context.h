// The two SSL contexts: toward servers (the proxy is the client) and toward browsers (the proxy
// is the server, with proxcert.pem or a leaf that its CA issued).
#pragma once

#include "transport/ssl_certs.h"
#include "transport/ssl_handles.h"

#include <string>
#include <string_view>

namespace sievo {

constexpr int kSslMinVersion = TLS1_2_VERSION;
constexpr long kSslClientSessionTimeout = 60; // seconds
// Without a temporary RSA key the browser side needs forward secrecy from ECDHE; TLS 1.3
// suites always have it.
constexpr const char* kSslServerCiphers = "ECDHE+AESGCM:ECDHE+CHACHA20:ECDHE+AES:!aNULL:!SHA1";
constexpr const char* kSslGroups = "X25519:P-256:P-384";
// ALPN "http/1.1": the decrypted tunnel is read as HTTP/1.1.
constexpr unsigned char kAlpnHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// A context for connections to servers: TLS 1.2 or later, the verify callback, the trusted
// authorities of certsPem or the system. Null when the library cannot make one.
[[nodiscard]] SslCtxPtr SslClientCtxNew(const std::string& certsPem);

// A context for connections from browsers. With an ordinary certificate in pc the context
// shows it to every browser; with a CA each connection gets its leaf from SslServerPrepare.
// Null when the certificate or key cannot be used.
[[nodiscard]] SslCtxPtr SslServerCtxNew(ProxCert& pc);

// Gives a new browser-side SSL connection the certificate for host. Returns 1, or 0 when no
// certificate can be issued for host (then the tunnel must not be decrypted).
[[nodiscard]] int SslServerPrepare(SSL* ssl, ProxCert& pc, std::string_view host);

} // namespace sievo
