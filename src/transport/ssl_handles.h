// Owning handles for the OpenSSL objects the SSL layer keeps.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace sievo {

template <auto Free> struct SslFree {
    template <class T> void operator()(T* p) const { Free(p); }
};

using X509Ptr = std::unique_ptr<X509, SslFree<X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, SslFree<EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, SslFree<BIO_free_all>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslFree<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, SslFree<SSL_free>>;

} // namespace sievo
