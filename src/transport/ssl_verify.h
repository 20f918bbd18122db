// Checking a server's certificate: the verify callback, the host name test, the texts of the
// certificate prompt, and the sites whose problems the user accepted for the session.
#pragma once

#include <openssl/ssl.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sievo {

struct Conn;

constexpr size_t kCertNameTextMax = 511; // subject and common name texts are cut here

// Lives on the stack of one server-side handshake; the verify callback finds it through the
// SSL connection's ex-data slot.
struct SslVerifyRecord {
    bool allowed = false; // the host is in AllowedSites: no checks at all
    int problems = 0;
    Conn* conn = nullptr;
    SSL* ssl = nullptr;
    std::string problemText; // one line per problem, CR LF ended
};

struct AllowedSites {
    std::mutex lock;
    std::vector<std::string> hosts;
};

bool AllowedSitesHas(AllowedSites& sites, std::string_view host);
// Adds host at the front unless it is there already.
void AllowedSitesAdd(AllowedSites& sites, std::string_view host);

// The ex-data slot under which a handshake's SslVerifyRecord hangs on its SSL connection.
int SslVerifyIndex();

// Verify callback for the client context: notes every failed check in the record and
// accepts, so that the handshake completes and the user decides afterwards.
int SslVerifyCallback(int ok, X509_STORE_CTX* store);

// Sets the trusted authorities of a client context: the system's store and, added to it, the
// certificates of certsPem when that file exists. Returns 1 when certsPem added any, 0
// otherwise. Each connection then takes the store as certsPem is at its start
// (SslUseCurrentTrust).
[[nodiscard]] int SslLoadTrust(SSL_CTX* ctx, const std::string& certsPem);

// Checks host (no port) against the certificate's subjectAltName names, or against its common
// name when it has none, and notes a mismatch in the record.
void CheckCertHost(SslVerifyRecord& rec, X509* cert, std::string_view host);

// A certificate time as "2024-01-31 12:00 GMT", or "(Bad time value)".
std::string CertTimeText(const ASN1_TIME* t);

struct CertPromptText {
    std::string message;
    std::string certText;
};

// The message and certificate text of the certificate prompt.
CertPromptText CertPromptTexts(std::string_view host, const SslVerifyRecord& rec, X509* cert);

} // namespace sievo
