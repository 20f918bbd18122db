/*
 * Builds the stores that server certificates are checked against and shares one between
 * connections. SslUseCurrentTrust compares the file's present state with the one remembered in
 * gCache, rebuilds through NewTrustStore on a difference, and attaches the result to the
 * connection.
 */
#include "transport/ssl_trust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdio>
#include <mutex>

namespace sievo {

namespace {

struct TrustCache {
    std::mutex mu;
    std::string path;
    bool exists = false;
    struct timespec mtime {};
    off_t size = 0;
    ino_t inode = 0;
    X509_STORE* store = nullptr; // one reference held here
};

// Shared by all connections; its fields are read and changed under mu.
TrustCache gCache;

// Adds every certificate of the PEM file; their count, or -1 when the file cannot be read.
int AddPemFile(X509_STORE* store, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return -1;
    int added = 0;
    while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
        // The store takes a reference of its own, so ours is freed whether or not the certificate
        // was added.
        if (X509_STORE_add_cert(store, cert) == 1) added++;
        X509_free(cert);
    }
    std::fclose(f);
    // The loop ends when no further certificate can be read, which leaves an error in OpenSSL's
    // queue even at a normal end of file.
    ERR_clear_error();
    return added;
}

} // namespace

X509_STORE* NewTrustStore(const std::string& certsPem, int* added) {
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    X509_STORE_set_default_paths(store);
    struct stat st {};
    const int n = stat(certsPem.c_str(), &st) == 0 ? AddPemFile(store, certsPem) : 0;
    if (added) *added = n;
    ERR_clear_error();
    return store;
}

int SslUseCurrentTrust(SSL* ssl, const std::string& certsPem) {
    struct stat st {};
    // Taken before the file is read: if the file changes in between, the older stamp is remembered
    // and the next connection loads it again.
    const bool exists = stat(certsPem.c_str(), &st) == 0;
    X509_STORE* store = nullptr;
    {
        std::lock_guard<std::mutex> g(gCache.mu);
        const bool same = gCache.store && gCache.path == certsPem && gCache.exists == exists &&
                          (!exists || (gCache.mtime.tv_sec == st.st_mtim.tv_sec &&
                                       gCache.mtime.tv_nsec == st.st_mtim.tv_nsec &&
                                       gCache.size == st.st_size && gCache.inode == st.st_ino));
        if (!same) {
            X509_STORE* fresh = NewTrustStore(certsPem);
            // When building fails, the previous store and its stamp stay, so this connection uses
            // the old store and the next one tries again.
            if (fresh) {
                if (gCache.store) X509_STORE_free(gCache.store);
                gCache.store = fresh;
                gCache.path = certsPem;
                gCache.exists = exists;
                gCache.mtime = st.st_mtim;
                gCache.size = st.st_size;
                gCache.inode = st.st_ino;
            }
        }
        store = gCache.store;
        // The connection takes its own reference: a later change frees only the cache's.
        if (store && SSL_set1_verify_cert_store(ssl, store) != 1) store = nullptr;
    }
    ERR_clear_error();
    return store ? 1 : 0;
}

} // namespace sievo
