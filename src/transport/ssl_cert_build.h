// Building blocks for the certificates Sievomat makes itself: its CA and the per-host leaves.
#pragma once

#include "transport/ssl_handles.h"

#include <ctime>
#include <string>
#include <string_view>

namespace sievo {

constexpr long kCertBackdateSeconds = 24L * 3600; // clocks of clients run slow
constexpr long kLeafValidDays = 397;              // browsers refuse longer leaves
constexpr long kCaValidDays = 3650;
constexpr int kSerialBits = 159; // 20 bytes, positive

// A new EC P-256 key; null on failure.
[[nodiscard]] PkeyPtr CertNewKey();

// A v3 certificate with a random serial, the subject's public key and a validity that starts
// kCertBackdateSeconds before now and lasts days (cut at notAfterLimit when that is not 0).
// Null on failure.
X509Ptr CertNewBare(EVP_PKEY* subjectKey, long days, std::time_t notAfterLimit);

// Appends "CN" (and "O" when given) to the certificate's subject name.
[[nodiscard]] bool CertSetSubject(X509* cert, std::string_view commonName, std::string_view org);

// Adds an extension written in OpenSSL's configuration syntax, with issuer for the key ids.
[[nodiscard]] bool CertAddExt(X509* cert, X509* issuer, int nid, const char* value);

// Adds subjectAltName with one DNS name or one IP address (host is checked beforehand).
[[nodiscard]] bool CertAddHostSan(X509* cert, std::string_view host, bool isIp);

[[nodiscard]] bool CertSign(X509* cert, EVP_PKEY* issuerKey);

// The certificate's notAfter as a time_t; 0 when it cannot be read.
std::time_t CertNotAfter(const X509* cert);

// The certificate's PEM text.
std::string CertPem(X509* cert);

// Writes the certificate (and the key, when given) as PEM to path, through a temporary file in
// the same folder that is renamed over it, so that readers never see half a file. The file gets
// mode (0600 whenever a key is written).
[[nodiscard]] bool CertWriteFile(const std::string& path, X509* cert, EVP_PKEY* key, unsigned mode);

} // namespace sievo
