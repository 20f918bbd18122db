// The process-wide SSL state: both contexts, the proxy's certificate, the sites the user
// allowed. Made on first need under LockTable[6] and then only read.
#pragma once

#include "transport/ssl_certs.h"
#include "transport/ssl_handles.h"
#include "transport/ssl_sessions.h"
#include "transport/ssl_verify.h"

#include <memory>
#include <string>

namespace sievo {

// Set to 1 in the environment, the SSL libraries count as missing (the pass-through path).
constexpr const char* kSslMissingEnv = "SIEVOMAT_NO_SSL";

constexpr const char* kSslMissingText = "Sorry, but I need...\r\nssleay32.dll and libeay.dll\r\nto do this.";
constexpr const char* kSslVersionText =
    "Sorry, This version of SSLeay doesn't\ncontain all the needed functions. It may\n"
    "be too different a version or complied\nwithout all the necessary algorithms.";
constexpr const char* kSslServerInitText =
    "SSLeay server initialization failed.\nCheck that you have a valid "
    "proxcert.pem\nfile in the Sievomat folder.";
constexpr const char* kCertPromptTitle = "Sievomat SSL certificate verification error";

// The per-connection object a Conn carries while SSL runs on it: the context it came from and
// the SSL connection. Owned by its Conn (or by the keep-alive pool while stored).
struct SslPair {
    SSL_CTX* ctx = nullptr; // not owned: the SSL connection holds its own reference
    // Toward a server: where its sessions are kept, and under which key ("host:port"); the
    // key is set once the server was found trustworthy, and only then are sessions kept.
    std::shared_ptr<SslSessionCache> sessions;
    std::string sessionKey;
    X509_STORE* trust = nullptr; // the authorities it was checked against; the SSL holds them
    SslPtr ssl;                  // last, so that it goes first
};

// The ex-data slot under which an SSL connection finds its SslPair.
int SslPairIndex();

struct SslLib {
    SslCtxPtr client;
    SslCtxPtr server;
    std::shared_ptr<SslSessionCache> sessions = std::make_shared<SslSessionCache>();
    std::unique_ptr<ProxCert> prox;
    AllowedSites allowed;
};

// The state while the libraries are loaded, else null.
std::shared_ptr<SslLib> SslLibGet();

// 1 when SSL is ready (already or now), 0 when it cannot be (a message box said why; SSL
// filtering is then off). Takes LockTable[6].
[[nodiscard]] int SslInit();

// Frees the SSL state and switches UseSSLeay off.
void SSLeayShutdown();

// Where SslInit finds its files; the program folder unless a test sets another (with "/").
void SslSetFolder(std::string folder);
std::string SslFolder();

} // namespace sievo
