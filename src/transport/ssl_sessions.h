// Sessions of the servers the proxy connected to, kept per host and port, so that the next
// connection to a server resumes instead of running a full handshake.
#pragma once

#include "transport/ssl_handles.h"

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sievo {

constexpr size_t kSslSessionHostsMax = 1024; // servers kept
constexpr size_t kSslSessionsPerHost = 4;    // TLS 1.3 tickets are used once: keep a few

using SslSessionPtr = std::unique_ptr<SSL_SESSION, SslFree<SSL_SESSION_free>>;

struct SslSessionCache {
    std::mutex lock;
    std::unordered_map<std::string, std::deque<SslSessionPtr>> hosts; // newest first
    // The authorities the kept sessions' servers were checked against (one reference held).
    X509_STORE* trust = nullptr;
    SslSessionCache() = default;
    SslSessionCache(const SslSessionCache&) = delete;
    SslSessionCache& operator=(const SslSessionCache&) = delete;
    ~SslSessionCache() { X509_STORE_free(trust); }
};

// Connections are about to be checked against trust: when that is not the store the kept
// sessions were checked against (certs.pem changed), they are dropped, since a resumed session
// skips the checks.
void SslSessionsTrust(SslSessionCache& cache, X509_STORE* trust);

// A session to resume with for key ("host:port"), or null. A TLS 1.3 session leaves the
// cache (its ticket is meant for one connection); an older one stays for the next.
SslSessionPtr SslSessionTake(SslSessionCache& cache, const std::string& key);

// Keeps session (the cache takes the reference) as the newest for key, when its server was
// checked against the cache's current authorities (trust).
void SslSessionPut(SslSessionCache& cache, const std::string& key, SslSessionPtr session, X509_STORE* trust);

// The new-session callback of the client context: keeps the session of a connection whose
// pair has a session key (set once the server was found trustworthy). 1 when kept.
int SslSessionArrived(SSL* ssl, SSL_SESSION* session);

} // namespace sievo
