#include "transport/ssl_certs.h"

#include "transport/ssl_cert_build.h"
#include "transport/ssl_cert_host.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <ctime>

namespace sievo {

namespace {

// Never ask on the terminal for the pass phrase of an encrypted key: such a file is unusable.
int NoPassword(char*, int, int, void*) {
    return -1;
}

bool ReadPem(const std::string& path, X509Ptr& cert, PkeyPtr& key) {
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    if (!bio) return false;
    cert.reset(PEM_read_bio_X509(bio.get(), nullptr, NoPassword, nullptr));
    bio.reset(BIO_new_file(path.c_str(), "r"));
    if (!bio) return false;
    key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassword, nullptr));
    ERR_clear_error();
    return cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
}

bool HostMatches(X509* cert, const CertHost& h) {
    if (h.isIp) return X509_check_ip_asc(cert, h.name.c_str(), 0) == 1;
    return X509_check_host(cert, h.name.data(), h.name.size(), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT,
                           nullptr) == 1;
}

// A leaf read back from the certs folder is used only when the current CA issued it, it is
// far enough from its end, and it names the host.
bool LeafUsable(const ProxCert& pc, const LeafCert& leaf, const CertHost& h) {
    EVP_PKEY* caKey = X509_get0_pubkey(pc.cert.get());
    if (!caKey || X509_verify(leaf.cert.get(), caKey) != 1) return false;
    if (X509_check_issued(pc.cert.get(), leaf.cert.get()) != X509_V_OK) return false;
    std::time_t end = CertNotAfter(leaf.cert.get());
    std::time_t now = std::time(nullptr);
    if (end - now < kLeafRenewSeconds) return false;
    if (X509_cmp_time(X509_get0_notBefore(leaf.cert.get()), &now) > 0) return false;
    return HostMatches(leaf.cert.get(), h);
}

std::shared_ptr<LeafCert> LeafIssue(const ProxCert& pc, const CertHost& h) {
    auto leaf = std::make_shared<LeafCert>();
    leaf->key = CertNewKey();
    if (!leaf->key) return nullptr;
    leaf->cert = CertNewBare(leaf->key.get(), kLeafValidDays, CertNotAfter(pc.cert.get()));
    X509* c = leaf->cert.get();
    X509* ca = pc.cert.get();
    if (!c || !X509_set_issuer_name(c, X509_get_subject_name(ca))) return nullptr;
    // The common name is limited to 64 characters; the name that counts is in subjectAltName.
    if (!CertSetSubject(c, h.name.size() <= ub_common_name ? h.name : std::string_view(), "Sievomat"))
        return nullptr;
    if (!CertAddExt(c, ca, NID_basic_constraints, "critical,CA:FALSE") ||
        !CertAddExt(c, ca, NID_key_usage, "critical,digitalSignature") ||
        !CertAddExt(c, ca, NID_ext_key_usage, "serverAuth") ||
        !CertAddExt(c, ca, NID_subject_key_identifier, "hash") || !CertAddHostSan(c, h.name, h.isIp))
        return nullptr;
    // A CA without a subject key identifier (an old or hand-made one) still issues leaves.
    if (X509_get0_subject_key_id(ca) && !CertAddExt(c, ca, NID_authority_key_identifier, "keyid"))
        return nullptr;
    if (!CertSign(c, pc.key.get())) return nullptr;
    return leaf;
}

} // namespace

std::unique_ptr<ProxCert> ProxCertLoad(const std::string& pemPath, const std::string& certsDir) {
    auto pc = std::make_unique<ProxCert>();
    if (!ReadPem(pemPath, pc->cert, pc->key)) return nullptr;
    pc->isCa = (X509_get_extension_flags(pc->cert.get()) & EXFLAG_CA) != 0;
    pc->certsDir = certsDir;
    return pc;
}

std::shared_ptr<const LeafCert> LeafCertFor(ProxCert& pc, std::string_view host) {
    CertHost h;
    if (!pc.isCa || !CertHostParse(host, h)) return nullptr;

    // Issuing under the lock makes each host's certificate exactly once, even when a browser
    // opens several tunnels to a new host at the same moment.
    std::lock_guard<std::mutex> hold(pc.leafLock);
    auto found = pc.leaves.find(h.name);
    if (found != pc.leaves.end()) return found->second;

    std::string path = pc.certsDir.empty() ? std::string() : pc.certsDir + "/" + h.name + ".pem";
    std::shared_ptr<LeafCert> leaf = std::make_shared<LeafCert>();
    if (path.empty() || !ReadPem(path, leaf->cert, leaf->key) || !LeafUsable(pc, *leaf, h)) {
        leaf = LeafIssue(pc, h);
        if (!leaf) return nullptr;
        if (!path.empty()) {
            mkdir(pc.certsDir.c_str(), 0700);
            // The copy in memory serves when the file cannot be written.
            (void)CertWriteFile(path, leaf->cert.get(), leaf->key.get(), 0600); // optional
        }
    }
    if (pc.leaves.size() >= kLeafCacheMax) pc.leaves.erase(pc.leaves.begin());
    pc.leaves.emplace(h.name, leaf);
    return leaf;
}

} // namespace sievo
