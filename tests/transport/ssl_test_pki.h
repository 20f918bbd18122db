// Test certificates made with the OpenSSL API, and an in-memory handshake between two SSL
// connections, for the SSL layer's tests.
#pragma once

#include "transport/ssl_handles.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

namespace sievo::testpki {

struct Pki {
    X509Ptr cert;
    PkeyPtr key;
};

struct CertSpec {
    std::string cn;
    std::string san; // configuration syntax, "DNS:a.test,IP:127.0.0.1"; empty = none
    bool ca = false;
    long beginOffset = -3600;     // seconds from now
    long endOffset = 30L * 86400; // seconds from now
    // Not owned; it is read while MakeCert runs and must stay alive until then.
    const Pki* issuer = nullptr;  // null = self-signed
    bool keyId = true;            // subjectKeyIdentifier
};

// Adds one extension written in OpenSSL's configuration syntax. A value that cannot be parsed
// gives false and leaves the certificate as it was.
inline bool AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The subject certificate is handed over because "hash" is worked out from its public key,
    // which must be set by then.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) return false;
    // Adds a copy at the end, so the extension made here still has to be freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    return true;
}

// The order matters: the subject is completed before it may be copied as the issuer, the public
// key is set before the key identifier is derived from it, and the signature comes last because it
// covers all the rest.
inline Pki MakeCert(const CertSpec& s) {
    // Raised before use, so the first certificate gets 1001 and each later one in the process the
    // next number.
    static long serial = 1000;
    Pki p;
    p.key.reset(EVP_EC_gen("P-256"));
    p.cert.reset(X509_new());
    X509* c = p.cert.get();
    X509_set_version(c, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(c), ++serial);
    std::time_t now = std::time(nullptr);
    ASN1_TIME_set(X509_getm_notBefore(c), now + s.beginOffset);
    ASN1_TIME_set(X509_getm_notAfter(c), now + s.endOffset);
    X509_set_pubkey(c, p.key.get());
    // Points into the certificate, so the entries added below change it in place. Their order C,
    // O, CN is the order in which the prompt text test expects them.
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("DE"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test"), -1,
                               -1, 0);
    if (!s.cn.empty())
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(s.cn.c_str()), -1, -1, 0);
    // Without an issuer the certificate names itself and signs with its own key.
    X509* issuerCert = s.issuer ? s.issuer->cert.get() : c;
    EVP_PKEY* issuerKey = s.issuer ? s.issuer->key.get() : p.key.get();
    X509_set_issuer_name(c, X509_get_subject_name(issuerCert));
    AddExt(c, issuerCert, NID_basic_constraints, s.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    if (s.keyId) AddExt(c, issuerCert, NID_subject_key_identifier, "hash");
    if (s.ca) AddExt(c, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // An empty value leaves the extension out altogether, which is how tests get a certificate
    // with only a common name.
    if (!s.san.empty()) AddExt(c, issuerCert, NID_subject_alt_name, s.san);
    X509_sign(c, issuerKey, EVP_sha256());
    return p;
}

inline Pki TestCa(const std::string& cn) {
    CertSpec s;
    s.cn = cn;
    s.ca = true;
    return MakeCert(s);
}

// The offsets count from now: -3 * 86400 and -86400 give a certificate that began three days ago
// and ran out yesterday.
inline Pki TestLeaf(const std::string& cn, const std::string& san, const Pki* issuer,
                    long beginOffset = -3600, long endOffset = 30L * 86400) {
    CertSpec s;
    s.cn = cn;
    s.san = san;
    s.issuer = issuer;
    s.beginOffset = beginOffset;
    s.endOffset = endOffset;
    return MakeCert(s);
}

// Replaces an existing file. Without a key only the certificate is written; a key is written
// unencrypted.
inline bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    BioPtr bio(BIO_new_file(path.c_str(), "w"));
    if (!bio || !PEM_write_bio_X509(bio.get(), cert)) return false;
    return !key || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
}

// Reads the first certificate in the file; null when the file cannot be opened or holds none.
inline X509Ptr ReadCert(const std::string& path) {
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Two SSL connections joined by a BIO pair. Handshake() steps both until they are done or
// stuck; it returns 1 when both finished.
struct MemLink {
    SslPtr client, server;
    MemLink(SSL_CTX* clientCtx, SSL_CTX* serverCtx) : client(SSL_new(clientCtx)), server(SSL_new(serverCtx)) {
        BIO *a = nullptr, *b = nullptr;
        // Size 0 asks for OpenSSL's default buffer size in both directions.
        BIO_new_bio_pair(&a, 0, &b, 0);
        // With one BIO for both reading and writing, the SSL takes over its single reference and
        // frees it.
        SSL_set_bio(client.get(), a, a);
        SSL_set_bio(server.get(), b, b);
        SSL_set_connect_state(client.get());
        SSL_set_accept_state(server.get());
    }
    // The client goes first, since the server has nothing to answer before the hello. Wanting to
    // read means waiting for the other side's next message, so the turn passes on; any other error
    // ends the loop with 0. The limit of 50 rounds stops two sides that wait for each other.
    int Handshake() {
        bool cDone = false, sDone = false;
        for (int round = 0; round < 50 && !(cDone && sDone); round++) {
            if (!cDone) {
                int r = SSL_do_handshake(client.get());
                if (r == 1)
                    cDone = true;
                else if (SSL_get_error(client.get(), r) != SSL_ERROR_WANT_READ)
                    break;
            }
            if (!sDone) {
                int r = SSL_do_handshake(server.get());
                if (r == 1)
                    sDone = true;
                else if (SSL_get_error(server.get(), r) != SSL_ERROR_WANT_READ)
                    break;
            }
        }
        // Errors left in the thread's queue could mislead a later SSL_get_error in the same test.
        ERR_clear_error();
        return cDone && sDone ? 1 : 0;
    }
};

} // namespace sievo::testpki
