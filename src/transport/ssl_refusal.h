// Why a server's certificate was refused, in words for the page the browser gets instead.
#pragma once

#include <openssl/ssl.h>

#include <string>
#include <string_view>
#include <vector>

namespace sievo {

// One sentence per problem of the certificate leaf (with its chain) against the trusted
// authorities in trust, for a server named host: every verify error OpenSSL reports (expired,
// self-signed, unknown issuer ...), each with OpenSSL's own text, then a host name mismatch.
// Empty when nothing is wrong.
std::vector<std::string> CertRefusalReasons(X509_STORE* trust, X509* leaf, STACK_OF(X509) * chain,
                                            std::string_view host);

// The same for the server end of an SSL connection whose handshake ran: its peer's
// certificate against the store it was verified with. A connection that never got a
// certificate, or whose certificate passed, gives the one sentence that the handshake failed.
std::vector<std::string> SslRefusalReasons(SSL* ssl, std::string_view host);

} // namespace sievo
