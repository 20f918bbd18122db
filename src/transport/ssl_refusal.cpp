#include "transport/ssl_refusal.h"

#include "transport/ssl_handles.h"
#include "transport/ssl_verify.h"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <memory>

namespace sievo {

namespace {

using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, SslFree<X509_STORE_CTX_free>>;

// Notes every verify error (each code once) and goes on, so that all of them are seen.
int CollectError(int ok, X509_STORE_CTX* ctx) {
    if (!ok) {
        auto* codes = static_cast<std::vector<int>*>(X509_STORE_CTX_get_app_data(ctx));
        const int code = X509_STORE_CTX_get_error(ctx);
        if (codes && std::find(codes->begin(), codes->end(), code) == codes->end()) codes->push_back(code);
    }
    return 1;
}

std::string NameText(const X509_NAME* name) {
    char text[kCertNameTextMax + 1] = "";
    if (name) X509_NAME_get_text_by_NID(const_cast<X509_NAME*>(name), NID_commonName, text, sizeof text);
    if (!*text && name) X509_NAME_oneline(name, text, sizeof text);
    return text;
}

std::string Sentence(int code, X509* leaf) {
    switch (code) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "The certificate has expired: it was valid until " + CertTimeText(X509_get0_notAfter(leaf)) +
               ".";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "The certificate is not valid yet: it begins " + CertTimeText(X509_get0_notBefore(leaf)) + ".";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return "The certificate is self-signed: no known authority vouches for it.";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return "The certificate's chain ends in a self-signed authority that is not trusted.";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return "The certificate was issued by an unknown authority (" + NameText(X509_get_issuer_name(leaf)) +
               ").";
    case X509_V_ERR_CERT_REVOKED:
        return "The certificate has been revoked.";
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return "The certificate's signature is not valid.";
    case X509_V_ERR_INVALID_PURPOSE:
        return "The certificate is not meant for a web server.";
    default:
        return "The certificate failed a check.";
    }
}

} // namespace

std::vector<std::string> CertRefusalReasons(X509_STORE* trust, X509* leaf, STACK_OF(X509) * chain,
                                            std::string_view host) {
    std::vector<std::string> reasons;
    if (!leaf) return reasons;
    std::vector<int> codes;
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (ctx && trust && X509_STORE_CTX_init(ctx.get(), trust, leaf, chain) == 1) {
        X509_STORE_CTX_set_app_data(ctx.get(), &codes);
        X509_STORE_CTX_set_verify_cb(ctx.get(), CollectError);
        (void)X509_verify_cert(ctx.get()); // the codes tell
    }
    std::vector<std::string> said;
    for (int code : codes) {
        // Codes that say the same thing (no issuer found, so its signature cannot be checked)
        // give one reason, with the first code.
        const std::string sentence = Sentence(code, leaf);
        if (std::find(said.begin(), said.end(), sentence) != said.end()) continue;
        said.push_back(sentence);
        reasons.push_back(sentence + " (OpenSSL " + std::to_string(code) + ": " +
                          X509_verify_cert_error_string(code) + ")");
    }
    SslVerifyRecord rec;
    CheckCertHost(rec, leaf, host);
    if (rec.problems)
        reasons.push_back("The certificate was issued for another host name (" +
                          NameText(X509_get_subject_name(leaf)) + "), not for " + std::string(host) + ".");
    return reasons;
}

std::vector<std::string> SslRefusalReasons(SSL* ssl, std::string_view host) {
    const std::string failed = "The secure handshake with the server failed.";
    X509* leaf = ssl ? SSL_get0_peer_certificate(ssl) : nullptr;
    if (!leaf) return {failed};
    X509_STORE* trust = nullptr;
    if (SSL_get0_verify_cert_store(ssl, &trust) != 1 || !trust)
        trust = SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl));
    std::vector<std::string> reasons = CertRefusalReasons(trust, leaf, SSL_get_peer_cert_chain(ssl), host);
    if (reasons.empty()) reasons.push_back(failed);
    return reasons;
}

} // namespace sievo
