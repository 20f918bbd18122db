#pragma once
// The authorities servers are checked against: the system's store and, added to it, the
// certificates of certs.pem in the program folder. The file is read again when it changes, so
// a certificate appended to it is trusted from the next connection on, without a restart.

#include <openssl/ssl.h>

#include <string>

namespace sievo {

// A new store with the system's authorities and those of certsPem (when it exists); null when
// no store can be made. *added: how many certificates came from certsPem (-1 when it exists
// but could not be read).
X509_STORE* NewTrustStore(const std::string& certsPem, int* added = nullptr);

// Gives ssl the store for certsPem as the file is now (made again only when its time, size or
// inode changed). 1, or 0 when no store could be made (the context's own then applies).
int SslUseCurrentTrust(SSL* ssl, const std::string& certsPem);

} // namespace sievo
