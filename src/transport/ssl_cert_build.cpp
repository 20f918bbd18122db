/*
 * Assembles an X.509 certificate in steps through OpenSSL and turns it into PEM text or a file.
 * CertNewBare returns one with only version, serial, dates and public key; the caller then sets
 * the subject and issuer names, adds extensions and signs last, because the signature covers all
 * of these. The functions share no state: the certificate passes from step to step, and a failed
 * step leaves it half built for its owner to drop.
 */
#include "transport/ssl_cert_build.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace sievo {

namespace {

std::string BioText(BIO* bio) {
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    return len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
}

} // namespace

PkeyPtr CertNewKey() {
    return PkeyPtr(EVP_EC_gen("P-256"));
}

X509Ptr CertNewBare(EVP_PKEY* subjectKey, long days, std::time_t notAfterLimit) {
    X509Ptr cert(X509_new());
    if (!cert || !X509_set_version(cert.get(), X509_VERSION_3)) return nullptr;

    std::unique_ptr<BIGNUM, SslFree<BN_free>> bn(BN_new());
    // A draw of 159 bits keeps the top bit of the 20th byte clear, so the encoded integer needs no
    // leading zero byte. Zero becomes one, since a serial must be positive.
    if (!bn || !BN_rand(bn.get(), kSerialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY)) return nullptr;
    if (BN_is_zero(bn.get()) && !BN_one(bn.get())) return nullptr;
    if (!BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))) return nullptr;

    std::time_t now = std::time(nullptr);
    std::time_t begin = now - kCertBackdateSeconds;
    // The days count from the backdated start: 397 days with one day of backdating end 396 days
    // from now.
    std::time_t end = begin + days * 24 * 3600;
    if (notAfterLimit != 0 && end > notAfterLimit) end = notAfterLimit;
    if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), begin) ||
        !ASN1_TIME_set(X509_getm_notAfter(cert.get()), end))
        return nullptr;
    if (!X509_set_pubkey(cert.get(), subjectKey)) return nullptr;
    return cert;
}

bool CertSetSubject(X509* cert, std::string_view commonName, std::string_view org) {
    X509_NAME* name = X509_get_subject_name(cert);
    // Entries are appended, so O comes before CN. OpenSSL refuses a CN over 64 characters, which
    // is why LeafIssue passes an empty one for longer hosts.
    auto add = [name](const char* field, std::string_view v) {
        return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(v.data()),
                                          static_cast<int>(v.size()), -1, 0) == 1;
    };
    if (!org.empty() && !add("O", org)) return false;
    return commonName.empty() || add("CN", commonName);
}

bool CertAddExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // "hash" is computed from the public key in cert and "keyid" is copied from issuer, so both
    // must be set before this call.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// Ownership moves inward: gn takes the address or DNS string, then names takes gn. After a
// successful push gn is nulled, or the two frees at the end would release it twice.
bool CertAddHostSan(X509* cert, std::string_view host, bool isIp) {
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    GENERAL_NAME* gn = GENERAL_NAME_new();
    bool ok = names && gn;
    if (ok && isIp) {
        std::string text(host);
        ASN1_OCTET_STRING* ip = a2i_IPADDRESS(text.c_str());
        ok = ip != nullptr;
        if (ok) GENERAL_NAME_set0_value(gn, GEN_IPADD, ip);
    } else if (ok) {
        ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
        ok = dns && ASN1_STRING_set(dns, host.data(), static_cast<int>(host.size()));
        if (ok)
            GENERAL_NAME_set0_value(gn, GEN_DNS, dns);
        else
            ASN1_IA5STRING_free(dns);
    }
    if (ok) {
        ok = sk_GENERAL_NAME_push(names, gn) > 0;
        if (ok) gn = nullptr;
    }
    if (ok) ok = X509_add1_ext_i2d(cert, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT) == 1;
    GENERAL_NAME_free(gn);
    GENERAL_NAMES_free(names);
    return ok;
}

bool CertSign(X509* cert, EVP_PKEY* issuerKey) {
    return X509_sign(cert, issuerKey, EVP_sha256()) > 0;
}

std::time_t CertNotAfter(const X509* cert) {
    struct tm tm {};
    const ASN1_TIME* t = X509_get0_notAfter(cert);
    if (!t || !ASN1_TIME_to_tm(t, &tm)) return 0;
    // The broken-down time is UTC; mktime would shift it by the local time zone.
    return timegm(&tm);
}

std::string CertPem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_X509(bio.get(), cert)) return {};
    return BioText(bio.get());
}

bool CertWriteFile(const std::string& path, X509* cert, EVP_PKEY* key, unsigned mode) {
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data()); // created 0600, so a key is never readable by others
    if (fd < 0) return false;
    bool ok = true;
    {
        // BIO_NOCLOSE leaves fd open for the fchmod and close below, whose errors also count as a
        // failed write.
        BioPtr bio(BIO_new_fd(fd, BIO_NOCLOSE));
        ok = bio && PEM_write_bio_X509(bio.get(), cert) &&
             (!key || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) &&
             BIO_flush(bio.get()) == 1;
    }
    if (ok && !key) ok = fchmod(fd, static_cast<mode_t>(mode)) == 0;
    if (close(fd) != 0) ok = false;
    if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
    // On failure only the temporary file goes; an earlier file at path stays as it was.
    if (!ok) unlink(tmp.c_str());
    return ok;
}

} // namespace sievo
