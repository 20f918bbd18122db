/*
 * Collects what is wrong with a server's certificate and words it for the user. While the
 * handshake runs, SslVerifyCallback finds the connection's SslVerifyRecord through ex-data and
 * adds chain problems to it; CheckCertHost adds a name mismatch to the same record afterwards, and
 * CertPromptTexts turns the record into the prompt's texts. A host in AllowedSites skips these
 * checks. The list is shared between threads and guarded by its own lock.
 */
#include "transport/ssl_verify.h"

#include "transport/ssl_trust.h"

#include "transport/ssl_cert_host.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace sievo {

namespace {

bool SameHost(std::string_view a, std::string_view b) {
    // Sizes are compared first, since the views need not end in a null byte and strncasecmp must
    // stay inside both.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// 1 when the certificate carries DNS or IP names in subjectAltName.
bool HasSanNames(X509* cert) {
    // Decodes a fresh copy of the extension, which must be freed here; null when the certificate
    // has none.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    bool any = false;
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); i++) {
        int type = sk_GENERAL_NAME_value(names, i)->type;
        if (type == GEN_DNS || type == GEN_IPADD) any = true;
    }
    GENERAL_NAMES_free(names);
    return any;
}

// Does no length check: the caller must make sure that n characters are there. v is meaningful
// after true.
bool Digits(const char* s, int n, int& v) {
    v = 0;
    for (int i = 0; i < n; i++) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    return true;
}

// The subject as one line, each "/X=" or "/XY=" part starting a line of its own.
std::string SubjectLines(X509* cert) {
    char buf[kCertNameTextMax + 1] = "";
    X509_NAME_oneline(X509_get_subject_name(cert), buf, sizeof buf);
    std::string out;
    size_t n = std::strlen(buf);
    for (size_t i = 0; i < n; i++) {
        // The slash becomes a line break: "/C=US/CN=a.example" gives "C=US" and "CN=a.example" on
        // lines of their own. Longer or lower-case keys such as "/emailAddress=" stay on the
        // current line.
        bool part = buf[i] == '/' && i + 2 < n && buf[i + 1] >= 'A' && buf[i + 1] <= 'Z' &&
                    (buf[i + 2] == '=' || (i + 3 < n && buf[i + 3] == '='));
        if (part)
            out += "\r\n";
        else
            out += buf[i];
    }
    return out;
}

} // namespace

bool AllowedSitesHas(AllowedSites& sites, std::string_view host) {
    std::lock_guard<std::mutex> hold(sites.lock);
    for (const std::string& h : sites.hosts)
        if (SameHost(h, host)) return true;
    return false;
}

void AllowedSitesAdd(AllowedSites& sites, std::string_view host) {
    // Held over both the search and the insert, so two threads accepting the same host cannot add
    // it twice.
    std::lock_guard<std::mutex> hold(sites.lock);
    for (const std::string& h : sites.hosts)
        if (SameHost(h, host)) return;
    sites.hosts.insert(sites.hosts.begin(), std::string(host));
}

int SslVerifyIndex() {
    // Allocated on the first call and then the same for the whole process; the initialisation of a
    // local static is thread-safe.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int SslVerifyCallback(int ok, X509_STORE_CTX* store) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* rec = ssl ? static_cast<SslVerifyRecord*>(SSL_get_ex_data(ssl, SslVerifyIndex())) : nullptr;
    if (!rec) return ok; // not one of ours: the library's own verdict
    if (rec->allowed || ok) return 1;
    int code = X509_STORE_CTX_get_error(store);
    int depth = X509_STORE_CTX_get_error_depth(store);
    char line[512];
    // An expired server certificate, for example, gives "SSL Verify: [0:10] certificate has
    // expired": depth 0 is the server's own certificate, and 10 is OpenSSL's error code.
    std::snprintf(line, sizeof line, "SSL Verify: [%d:%d] %s\r\n", depth, code,
                  X509_verify_cert_error_string(code));
    rec->problemText += line;
    rec->problems++;
    return 1;
}

int SslLoadTrust(SSL_CTX* ctx, const std::string& certsPem) {
    int added = 0;
    X509_STORE* store = NewTrustStore(certsPem, &added);
    if (!store) return 0;
    SSL_CTX_set_cert_store(ctx, store); // the context owns it from here
    // An unreadable file (-1) and one that added nothing (0) both give 0; the system's authorities
    // are set in either case.
    return added > 0 ? 1 : 0;
}

void CheckCertHost(SslVerifyRecord& rec, X509* cert, std::string_view host) {
    if (rec.allowed) return;
    // Stays false without a certificate or with a host that cannot be parsed, so both count as a
    // mismatch.
    bool match = false;
    CertHost h;
    if (cert && CertHostParse(host, h)) {
        if (HasSanNames(cert)) {
            // X509_check_host would fall back to the common name if subjectAltName held addresses
            // but no DNS names; the first flag prevents that. The second refuses wildcards inside
            // a label, such as "w*.example.com", while "*.example.com" still matches.
            match = h.isIp ? X509_check_ip_asc(cert, h.name.c_str(), 0) == 1
                           : X509_check_host(cert, h.name.data(), h.name.size(),
                                             X509_CHECK_FLAG_NEVER_CHECK_SUBJECT |
                                                 X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                                             nullptr) == 1;
        } else if (h.isIp) {
            // X509_check_ip_asc doesn't look at the common name, so an address there is compared
            // as text.
            char cn[kCertNameTextMax + 1] = "";
            X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
            match = SameHost(cn, h.name);
        } else {
            match = X509_check_host(cert, h.name.data(), h.name.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                                    nullptr) == 1;
        }
    }
    if (!match) {
        rec.problems++;
        rec.problemText += "Certificate's host name (CN) doesn't match the site's\r\n";
    }
}

std::string CertTimeText(const ASN1_TIME* t) {
    const char bad[] = "(Bad time value)";
    if (!t) return bad;
    const char* s = reinterpret_cast<const char*>(ASN1_STRING_get0_data(t));
    int len = ASN1_STRING_length(t);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    int at = 0;
    if (ASN1_STRING_type(t) == V_ASN1_UTCTIME) {
        // Ten characters cover YYMMDDhhmm, so the reads further down stay inside the value; the
        // four-digit year below needs twelve.
        if (len < 10 || !Digits(s, 2, year)) return bad;
        // Two-digit years pivot at 50: 49 means 2049 and 50 means 1950. "240131120000Z" thus
        // becomes "2024-01-31 12:00 GMT", with the seconds left out.
        year += year < 50 ? 2000 : 1900;
        at = 2;
    } else if (ASN1_STRING_type(t) == V_ASN1_GENERALIZEDTIME) {
        if (len < 12 || !Digits(s, 4, year)) return bad;
        at = 4;
    } else {
        return bad;
    }
    if (!Digits(s + at, 2, month) || !Digits(s + at + 2, 2, day) || !Digits(s + at + 4, 2, hour) ||
        !Digits(s + at + 6, 2, minute))
        return bad;
    if (month < 1 || month > 12 || day < 1) return bad;
    char out[48];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d%s", year, month, day, hour, minute,
                  s[len - 1] == 'Z' ? " GMT" : "");
    return out;
}

CertPromptText CertPromptTexts(std::string_view host, const SslVerifyRecord& rec, X509* cert) {
    CertPromptText p;
    p.message = "Looks like SSL certificate for the site:\n";
    p.message.append(host);
    p.message += "\r\nHas some problems...";
    p.certText = "---- Certificate Errors ----\r\n" + rec.problemText + "\r\n---- Certificate Info ----";
    if (cert) {
        // SubjectLines normally starts with a line break, which is why the heading above ends
        // without one.
        p.certText += SubjectLines(cert);
        p.certText += "\r\n\r\nBegins:\t" + CertTimeText(X509_get0_notBefore(cert));
        p.certText += "\r\nExpires:\t" + CertTimeText(X509_get0_notAfter(cert));
    }
    return p;
}

} // namespace sievo
