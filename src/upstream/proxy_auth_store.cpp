/*
 * Keeps credentials in a small text file, one "key credential" pair per line, and hands out random
 * keys for them. Lookups and additions read the whole file through ReadStore, which checks the
 * opened file before using its contents. An addition then rewrites everything through WriteStore,
 * using a temporary file that is renamed over the old one. g_store_lock covers the folder setting
 * and each complete read or read-and-write, so two threads adding credentials cannot lose each
 * other's entry.
 */
#include "upstream/proxy_auth_store.h"

#include "core/app_state.h"
#include "platform/program_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace sievo {

namespace {

// Each byte becomes two hex digits, so a new key is "key-" followed by 16 digits, 20 characters in
// all.
constexpr int KeyRandomBytes = 8;
constexpr const char* StoreHeader = "# Sievomat proxy credentials. Keep this file private (mode 600).\n";

std::mutex g_store_lock;
std::string g_folder;

struct StoreLine {
    std::string key;
    std::string credential;
};

// Wipes credentials from memory when a read copy goes.
struct StoreLines {
    std::vector<StoreLine> lines;
    ~StoreLines() {
        for (StoreLine& l : lines)
            if (!l.credential.empty()) OPENSSL_cleanse(l.credential.data(), l.credential.size());
    }
};

std::string Describe(const std::string& path, const char* what) {
    return "Proxy credential store " + path + " " + what;
}

// 1 read, 0 no store yet, -1 refused (why says it).
int ReadStore(const std::string& path, StoreLines* out, std::string* why) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return 0;
        *why = Describe(path, "cannot be opened: ") + std::strerror(errno);
        return -1;
    }
    struct stat st;
    int result = 1;
    // The checks use the open descriptor rather than the path, so they describe the very file that
    // is read below, even if the name is changed meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = Describe(path, "is not a regular file; it was not read");
        result = -1;
    } else if (st.st_uid != geteuid()) {
        *why = Describe(path, "belongs to another user; it was not read");
        result = -1;
    } else if ((st.st_mode & 077) != 0) {
        char mode[128];
        std::snprintf(mode, sizeof mode,
                      "may be used by others (mode %04o); it was not read. Run: chmod 600 ",
                      static_cast<unsigned>(st.st_mode & 07777));
        *why = Describe(path, mode) + path;
        result = -1;
    } else if (st.st_size > ProxyAuthStoreMaxSize) {
        *why = Describe(path, "is too large; it was not read");
        result = -1;
    }
    if (result < 0) {
        close(fd);
        return -1;
    }
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    // A single read may return less than was asked for, so the loop goes on from the bytes already
    // received.
    while (got < data.size()) {
        ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    data.resize(got);

    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t end = data.find('\n', pos);
        // The last line counts even without a newline at its end.
        if (end == std::string::npos) end = data.size();
        std::string_view line(data.data() + pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == '#') continue;
        // The first blank separates the fields: "key-01ab QTpC" gives the key "key-01ab" and the
        // credential "QTpC". Lines without a blank are skipped.
        std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos) continue;
        out->lines.push_back({std::string(line.substr(0, blank)), std::string(line.substr(blank + 1))});
    }
    OPENSSL_cleanse(data.data(), data.size());
    return 1;
}

// Writes a complete new file beside the old one and swaps it in by name, so a failure before the
// rename leaves the old store as it was. Comment lines and lines without a blank were not
// collected by ReadStore, so they do not survive a rewrite.
int WriteStore(const std::string& path, const StoreLines& store, std::string* why) {
    std::string data = StoreHeader;
    for (const StoreLine& l : store.lines)
        data += l.key + ' ' + l.credential + '\n';

    std::string temp = path + ".new";
    // A leftover temporary file would make the O_EXCL open below fail.
    unlink(temp.c_str());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    if (!ok) *why = Describe(path, "cannot be written: ") + std::strerror(errno);
    std::size_t put = 0;
    while (ok && put < data.size()) {
        ssize_t n = write(fd, data.data() + put, data.size() - put);
        if (n <= 0) {
            *why = Describe(path, "cannot be written: ") + std::strerror(errno);
            ok = false;
        } else {
            put += static_cast<std::size_t>(n);
        }
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the store's
    // name on an incomplete file.
    if (ok && fsync(fd) != 0) {
        *why = Describe(path, "cannot be written: ") + std::strerror(errno);
        ok = false;
    }
    if (fd >= 0) close(fd);
    OPENSSL_cleanse(data.data(), data.size());
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        *why = Describe(path, "cannot be replaced: ") + std::strerror(errno);
        ok = false;
    }
    if (!ok) unlink(temp.c_str());
    return ok ? 1 : 0;
}

int NewKey(std::string* key) {
    unsigned char bytes[KeyRandomBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return 0;
    static constexpr char kHex[] = "0123456789abcdef";
    *key = ProxyAuthKeyPrefix;
    // The high half of the byte comes first, so 0x3f becomes "3f". The digits must be lower case
    // because IsProxyAuthKey accepts no others.
    for (unsigned char b : bytes) {
        *key += kHex[b >> 4];
        *key += kHex[b & 15];
    }
    return 1;
}

} // namespace

void SetProxyAuthStoreFolder(std::string folder) {
    std::lock_guard<std::mutex> hold(g_store_lock);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    g_folder = std::move(folder);
}

// Takes g_store_lock itself. That mutex is not recursive, so callers must fetch the path before
// they lock, as ProxyAuthStoreGet and ProxyAuthStorePut do.
std::string ProxyAuthStorePath() {
    std::lock_guard<std::mutex> hold(g_store_lock);
    return (g_folder.empty() ? ProgramFolder() : g_folder) + ProxyAuthStoreName;
}

// Only the form is checked, with any number of digits from one up: "key-3f" passes, while "key-"
// and "key-3F" do not.
bool IsProxyAuthKey(std::string_view text) {
    if (text.size() <= ProxyAuthKeyPrefix.size() ||
        text.substr(0, ProxyAuthKeyPrefix.size()) != ProxyAuthKeyPrefix)
        return false;
    for (char c : text.substr(ProxyAuthKeyPrefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

int ProxyAuthStoreGet(std::string_view key, std::string* credential, std::string* why) {
    std::string path = ProxyAuthStorePath();
    std::lock_guard<std::mutex> hold(g_store_lock);
    StoreLines store;
    int r = ReadStore(path, &store, why);
    // A missing store returns 0 just like a missing key, and neither sets *why;
    // TakeProxyAuthReference words that message itself.
    if (r <= 0) return r;
    for (const StoreLine& l : store.lines)
        if (l.key == key) {
            *credential = l.credential;
            return 1;
        }
    return 0;
}

int ProxyAuthStorePut(std::string_view credential, std::string* key, std::string* why) {
    // A blank or line break inside the credential would corrupt the line format that ReadStore
    // splits.
    if (credential.empty() || credential.find_first_of(" \r\n") != std::string_view::npos) {
        *why = "A proxy credential must be one word of Base64 text";
        return 0;
    }
    std::string path = ProxyAuthStorePath();
    std::lock_guard<std::mutex> hold(g_store_lock);
    StoreLines store;
    // A missing store (0) continues with an empty list, and WriteStore then creates the file. A
    // refused one (-1) stops here, so it is not overwritten.
    if (ReadStore(path, &store, why) < 0) return 0;
    for (const StoreLine& l : store.lines)
        if (l.credential == credential) {
            *key = l.key;
            return 1;
        }
    std::string fresh;
    if (!NewKey(&fresh)) {
        *why = "No random bytes for a proxy credential key";
        return 0;
    }
    store.lines.push_back({fresh, std::string(credential)});
    // The key reaches the caller only after the file is in place, so no configuration can refer to
    // an entry that failed to be written.
    if (!WriteStore(path, store, why)) return 0;
    *key = std::move(fresh);
    return 1;
}

} // namespace sievo
