#include "transport/ssl_lib.h"

#include "core/app_state.h"
#include "log/log.h"
#include "platform/program_folder.h"
#include "platform/ui_seam.h"
#include "transport/ssl_context.h"
#include "transport/ssl_make_ca.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <mutex>

namespace sievo {

namespace {

std::mutex gLibMu; // guards the pointer only; loading itself runs under LockTable[6]
std::shared_ptr<SslLib> gLib;
std::string gFolder;

bool LibrariesMissing() {
    const char* v = std::getenv(kSslMissingEnv);
    return v && *v && *v != '0';
}

int InitFailed(const char* box) {
    if (box) AppErrorBox(box);
    SSLeayShutdown();
    return 0;
}

} // namespace

int SslPairIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

std::shared_ptr<SslLib> SslLibGet() {
    std::lock_guard<std::mutex> hold(gLibMu);
    return gLib;
}

void SslSetFolder(std::string folder) {
    std::lock_guard<std::mutex> hold(gLibMu);
    gFolder = std::move(folder);
}

std::string SslFolder() {
    {
        std::lock_guard<std::mutex> hold(gLibMu);
        if (!gFolder.empty()) return gFolder;
    }
    return ProgramFolder();
}

int SslInit() {
    BoxesAfterLocks boxes; // a failure's box shows once loading is unlocked
    LockHold hold(kLockLibLoad);
    if (SslLibGet()) return 1;
    if (LibrariesMissing()) return InitFailed(kSslMissingText);
    if (OpenSSL_version_num() < 0x30000000L) return InitFailed(kSslVersionText);
    if (LogWants(kLogAny)) {
        std::string line = std::string("WLoaded: ") + OpenSSL_version(OPENSSL_VERSION);
        LogPost(line.c_str());
    }
    std::string folder = SslFolder();
    auto lib = std::make_shared<SslLib>();
    lib->client = SslClientCtxNew(folder + kCertsPemFile);
    if (!lib->client) return InitFailed(nullptr);
    lib->prox = ProxCertLoad(folder + kProxCertFile, folder + kCertsDirName);
    if (lib->prox) lib->server = SslServerCtxNew(*lib->prox);
    if (!lib->server) return InitFailed(kSslServerInitText);
    // Browsers import the CA from proxcert.crt; keep it in step with proxcert.pem.
    if (lib->prox->isCa) (void)CaCrtEnsure(*lib->prox, folder + kCaCrtFile); // best-effort
    std::lock_guard<std::mutex> pub(gLibMu);
    gLib = std::move(lib);
    return 1;
}

void SSLeayShutdown() {
    std::shared_ptr<SslLib> old;
    {
        std::lock_guard<std::mutex> hold(gLibMu);
        old.swap(gLib);
    }
    SettingsFlags &= ~kSfUseSSLeay;
    // Connections still open hold their own references to the contexts; the rest goes here.
}

} // namespace sievo
