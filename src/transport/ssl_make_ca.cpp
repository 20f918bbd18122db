/*
 * Makes the proxy's self-signed CA on request and keeps the copy that browsers import equal to it.
 * MakeCa refuses to replace an existing CA, builds and signs a new one, writes the file with the
 * key, then the certificate alone, and prints import steps. CaCrtEnsure later restores that second
 * file from a loaded CA, and MakeCaTool wraps MakeCa as a command with exit codes.
 */
#include "transport/ssl_make_ca.h"

#include "core/app_state.h"
#include "platform/program_folder.h"
#include "transport/ssl_cert_build.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>
#include <unistd.h>

namespace sievo {

namespace {

// Inside single quotes the shell treats only the quote itself specially, so each one closes the
// string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

std::string InFolder(const std::string& dir, const char* file) {
    if (!dir.empty() && dir.back() == '/') return dir + file;
    return dir + "/" + file;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void PrintImportHelp(std::FILE* out, const std::string& pem, const std::string& crt) {
    // Only the paths inside the certutil commands are quoted, as those lines are meant to be
    // pasted into a shell; the "Created" lines show them plain.
    std::string file = ShellQuote(crt);
    std::fprintf(out,
                 "Created %s\n"
                 "  (the CA certificate and its private key; keep it to yourself, mode 0600)\n"
                 "and %s\n"
                 "  (the CA certificate alone, for browsers)\n"
                 "\n"
                 "Make your browser trust it (certutil is in the package libnss3-tools):\n"
                 "\n"
                 "Chromium:\n"
                 "  mkdir -p $HOME/.pki/nssdb\n"
                 "  certutil -d sql:$HOME/.pki/nssdb -N --empty-password   # only if the database is new\n"
                 "  certutil -d sql:$HOME/.pki/nssdb -A -t C,, -n \"%s\" -i %s\n"
                 "\n"
                 "Firefox (close it first; once for each profile folder):\n"
                 "  certutil -d sql:$HOME/.mozilla/firefox/PROFILE -A -t C,, -n \"%s\" -i %s\n"
                 "  (PROFILE is the folder that ends in .default-release or .default)\n"
                 "\n"
                 "Then restart the browser and switch on SSL filtering (UseSSLeay).\n",
                 pem.c_str(), crt.c_str(), kCaName, file.c_str(), kCaName, file.c_str());
}

} // namespace

int MakeCa(const std::string& programDir, std::FILE* out, std::FILE* err) {
    std::string pem = InFolder(programDir, kProxCertFile);
    std::string crt = InFolder(programDir, kCaCrtFile);
    if (FileExists(pem)) {
        std::fprintf(err,
                     "%s exists already; browsers that trust it would stop working with a new CA.\n"
                     "Remove it first to make a new one.\n",
                     pem.c_str());
        return 0;
    }
    PkeyPtr key = CertNewKey();
    // The limit 0 leaves the CA's own end date uncut; LeafIssue later cuts leaves at that date.
    X509Ptr cert = key ? CertNewBare(key.get(), kCaValidDays, 0) : nullptr;
    X509* c = cert.get();
    // A short tag from the serial tells two of these CAs apart in a browser's list.
    char tag[16] = "";
    if (c) {
        const ASN1_INTEGER* serial = X509_get0_serialNumber(c);
        // The bytes run from the most significant, so a serial starting 3A 0F gives the tag
        // "3A0F". A serial of one byte leaves the tag empty.
        if (serial && serial->length >= 2)
            std::snprintf(tag, sizeof tag, "%02X%02X", serial->data[0], serial->data[1]);
    }
    std::string cn = std::string(kCaName) + " " + tag;
    // The order matters: the issuer name is copied from the subject just set, which makes the
    // certificate self-issued, and signing comes last. With pathlen:0 the CA can issue leaves but
    // no further CAs.
    bool ok = c && CertSetSubject(c, cn, "Sievomat") && X509_set_issuer_name(c, X509_get_subject_name(c)) &&
              CertAddExt(c, c, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
              CertAddExt(c, c, NID_key_usage, "critical,keyCertSign,cRLSign") &&
              CertAddExt(c, c, NID_subject_key_identifier, "hash") && CertSign(c, key.get());
    if (!ok) {
        std::fprintf(err, "Could not make the CA certificate.\n");
        return 0;
    }
    if (!CertWriteFile(pem, c, key.get(), 0600)) {
        std::fprintf(err, "Could not write %s\n", pem.c_str());
        return 0;
    }
    // If this second write fails the first file stays, so another run stops at the exists check;
    // CaCrtEnsure can still write the missing copy once the CA is loaded.
    if (!CertWriteFile(crt, c, nullptr, 0644)) {
        std::fprintf(err, "Could not write %s\n", crt.c_str());
        return 0;
    }
    PrintImportHelp(out, pem, crt);
    return 1;
}

int CaCrtEnsure(const ProxCert& pc, const std::string& path) {
    if (!pc.isCa) return 0;
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    X509Ptr old(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // A missing or unreadable file leaves errors in the thread's OpenSSL queue, where a later SSL
    // call could mistake them for its own. Here it just means that the file is written anew.
    ERR_clear_error();
    if (old && X509_cmp(old.get(), pc.cert.get()) == 0) return 1;
    return CertWriteFile(path, pc.cert.get(), nullptr, 0644) ? 1 : 0;
}

std::string CaCertFile(const std::string& programDir) {
    std::string crt = InFolder(programDir, kCaCrtFile);
    return FileExists(crt) ? crt : std::string();
}

int MakeCaTool(std::span<const std::string> args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: sievomat [--home DIR] --make-ca\n");
        return 2;
    }
    // MakeCa returns 1 for success, while a process exit code needs 0 for it; 2 is kept for wrong
    // usage.
    return MakeCa(ProgramFolder(), stdout, stderr) ? 0 : 1;
}

} // namespace sievo
