// The proxy's own certificate ("proxcert.pem") and, when it is a CA, the leaf certificates it
// issues for each host that a browser tunnels to.
#pragma once

#include "transport/ssl_handles.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sievo {

constexpr const char* kProxCertFile = "proxcert.pem"; // the certificate shown to browsers, and its key
constexpr const char* kCaCrtFile = "proxcert.crt";    // the CA certificate alone, to import in browsers
constexpr const char* kCertsPemFile = "certs.pem";    // trusted authorities for server checks
constexpr const char* kCertsDirName = "certs";        // issued leaves

constexpr size_t kLeafCacheMax = 4096;             // hosts kept in memory
constexpr long kLeafRenewSeconds = 7L * 24 * 3600; // re-issue a stored leaf this close to expiry

struct LeafCert {
    X509Ptr cert;
    PkeyPtr key;
};

struct ProxCert {
    X509Ptr cert;
    PkeyPtr key;
    bool isCa = false;
    std::string certsDir; // where issued leaves are stored; empty = memory only
    std::mutex leafLock;
    std::unordered_map<std::string, std::shared_ptr<const LeafCert>> leaves;
};

// Reads certificate and private key from one PEM file and checks that they belong together.
// Null when the file is missing or unusable.
[[nodiscard]] std::unique_ptr<ProxCert> ProxCertLoad(const std::string& pemPath, const std::string& certsDir);

// The certificate to show a browser that tunnels to host (the CONNECT line's host without the
// port): with a CA, a leaf issued for the host (from memory, from certsDir, or new); otherwise
// null, and the caller shows the proxy's own certificate. Null also when host is no valid name.
std::shared_ptr<const LeafCert> LeafCertFor(ProxCert& pc, std::string_view host);

} // namespace sievo
