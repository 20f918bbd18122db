/*
 * Stores resumable sessions per server key under one mutex and hands them out again, newest first.
 * The whole store is tied to one trust store: SslSessionsTrust empties it when that changes, and
 * SslSessionPut turns away sessions checked against another one.
 */
#include "transport/ssl_sessions.h"

#include "transport/ssl_lib.h"

#include <ctime>

namespace sievo {

namespace {

bool Usable(SSL_SESSION* s) {
    return SSL_SESSION_is_resumable(s) &&
           std::time(nullptr) < SSL_SESSION_get_time(s) + SSL_SESSION_get_timeout(s);
}

} // namespace

SslSessionPtr SslSessionTake(SslSessionCache& cache, const std::string& key) {
    std::lock_guard<std::mutex> hold(cache.lock);
    auto found = cache.hosts.find(key);
    if (found == cache.hosts.end()) return nullptr;
    std::deque<SslSessionPtr>& kept = found->second;
    while (!kept.empty() && !Usable(kept.front().get()))
        kept.pop_front();
    if (kept.empty()) {
        cache.hosts.erase(found);
        return nullptr;
    }
    // The entry for the server goes with its last session, so empty queues don't count towards
    // kSslSessionHostsMax.
    if (SSL_SESSION_get_protocol_version(kept.front().get()) >= TLS1_3_VERSION) {
        SslSessionPtr taken = std::move(kept.front());
        kept.pop_front();
        if (kept.empty()) cache.hosts.erase(found);
        return taken;
    }
    // The queue keeps its own reference, so the caller's pointer needs a second one to free.
    SSL_SESSION_up_ref(kept.front().get());
    return SslSessionPtr(kept.front().get());
}

void SslSessionsTrust(SslSessionCache& cache, X509_STORE* trust) {
    std::lock_guard<std::mutex> hold(cache.lock);
    if (trust == cache.trust) return;
    cache.hosts.clear();
    // The reference held here keeps the old store's address from being reused, so comparing
    // pointers is enough to notice a change.
    if (trust) X509_STORE_up_ref(trust);
    X509_STORE_free(cache.trust);
    cache.trust = trust;
}

void SslSessionPut(SslSessionCache& cache, const std::string& key, SslSessionPtr session, X509_STORE* trust) {
    if (!session || key.empty()) return;
    std::lock_guard<std::mutex> hold(cache.lock);
    // A handshake may end after another connection has switched the store; its session must not
    // enter the new set.
    if (trust != cache.trust) return;
    auto found = cache.hosts.find(key);
    if (found == cache.hosts.end()) {
        // The map has no order, so the server dropped here is an arbitrary one, not the oldest.
        if (cache.hosts.size() >= kSslSessionHostsMax) cache.hosts.erase(cache.hosts.begin());
        found = cache.hosts.emplace(key, std::deque<SslSessionPtr>()).first;
    }
    found->second.push_front(std::move(session));
    if (found->second.size() > kSslSessionsPerHost) found->second.pop_back();
}

// Returning 1 tells OpenSSL that the reference was taken over, even if SslSessionPut then drops
// the session; with 0 OpenSSL releases it itself.
int SslSessionArrived(SSL* ssl, SSL_SESSION* session) {
    auto* pair = static_cast<SslPair*>(SSL_get_ex_data(ssl, SslPairIndex()));
    if (!pair || !pair->sessions || pair->sessionKey.empty()) return 0;
    SslSessionPut(*pair->sessions, pair->sessionKey, SslSessionPtr(session), pair->trust);
    return 1;
}

} // namespace sievo
