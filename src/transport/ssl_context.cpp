#include "transport/ssl_context.h"

#include "transport/ssl_sessions.h"
#include "transport/ssl_verify.h"

#include <openssl/err.h>

#include <cstring>

namespace sievo {

namespace {

constexpr unsigned char kSessionContext[] = "sievomat";

// Picks "http/1.1" when the browser offers it; otherwise goes on without ALPN, which means
// HTTP/1.1 too.
int AlpnSelect(SSL*, const unsigned char** out, unsigned char* outLen, const unsigned char* in,
               unsigned int inLen, void*) {
    unsigned char* chosen = nullptr;
    int r = SSL_select_next_proto(&chosen, outLen, kAlpnHttp11, sizeof kAlpnHttp11, in, inLen);
    if (r != OPENSSL_NPN_NEGOTIATED) return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

bool CommonSetup(SSL_CTX* ctx) {
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_BOTH);
    // Many peers close without close_notify; the HTTP framing finds truncated messages.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    return SSL_CTX_set_min_proto_version(ctx, kSslMinVersion) == 1 &&
           SSL_CTX_set1_groups_list(ctx, kSslGroups) == 1;
}

} // namespace

SslCtxPtr SslClientCtxNew(const std::string& certsPem) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx || !CommonSetup(ctx.get())) return nullptr;
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, SslVerifyCallback);
    (void)SslLoadTrust(ctx.get(), certsPem); // optional
    SSL_CTX_set_timeout(ctx.get(), kSslClientSessionTimeout);
    // The library looks up no client sessions by itself: they are kept per server
    // (SslSessionCache) and handed to each new connection.
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx.get(), SslSessionArrived);
    // Servers that speak h2 must not pick it: the request goes out as HTTP/1.1.
    if (SSL_CTX_set_alpn_protos(ctx.get(), kAlpnHttp11, sizeof kAlpnHttp11) != 0) return nullptr;
    return ctx;
}

SslCtxPtr SslServerCtxNew(ProxCert& pc) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx || !CommonSetup(ctx.get())) return nullptr;
    if (SSL_CTX_set_cipher_list(ctx.get(), kSslServerCiphers) != 1) return nullptr;
    SSL_CTX_set_session_id_context(ctx.get(), kSessionContext, sizeof kSessionContext - 1);
    SSL_CTX_set_alpn_select_cb(ctx.get(), AlpnSelect, nullptr);
    if (!pc.isCa) {
        if (SSL_CTX_use_certificate(ctx.get(), pc.cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(ctx.get(), pc.key.get()) != 1 ||
            SSL_CTX_check_private_key(ctx.get()) != 1) {
            ERR_clear_error();
            return nullptr;
        }
    }
    return ctx;
}

int SslServerPrepare(SSL* ssl, ProxCert& pc, std::string_view host) {
    if (!pc.isCa) return 1;
    std::shared_ptr<const LeafCert> leaf = LeafCertFor(pc, host);
    if (!leaf) return 0;
    STACK_OF(X509)* chain = sk_X509_new_null();
    if (!chain || !sk_X509_push(chain, pc.cert.get())) {
        sk_X509_free(chain);
        return 0;
    }
    // The SSL connection takes its own references, so the cache may drop the leaf later.
    int ok = SSL_use_cert_and_key(ssl, leaf->cert.get(), leaf->key.get(), chain, 1);
    sk_X509_free(chain);
    ERR_clear_error();
    return ok == 1 ? 1 : 0;
}

} // namespace sievo
