#pragma once

// Real peers and clients for end-to-end tests: finding them (a missing one fails the test),
// running them to the end, and checking what they wrote.

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace sievo::test {

// The program's path: the first of these that exists, or "" (the caller fails the test).
inline std::string FindTool(std::initializer_list<const char*> paths) {
    for (const char* p : paths)
        if (access(p, X_OK) == 0) return p;
    return {};
}
inline std::string CurlPath() {
    return FindTool({"/usr/bin/curl"});
}
inline std::string NginxPath() {
    return FindTool({"/usr/sbin/nginx", "/usr/bin/nginx"});
}
inline std::string ChromiumPath() {
    return FindTool({"/usr/bin/chromium", "/usr/bin/chromium-browser"});
}
inline std::string OpensslPath() {
    return FindTool({"/usr/bin/openssl"});
}

struct ToolResult {
    int exit = -1;      // exit code; -1 when it did not end in time
    std::string output; // stdout and stderr together
};

// Runs argv to its end (at most timeout_ms).
inline ToolResult RunTool(const std::vector<std::string>& argv, int timeout_ms = 30000,
                          const std::vector<std::string>& env = {}) {
    ChildProcess p(argv, env);
    ToolResult r;
    if (!p.started()) return r;
    r.exit = p.Wait(timeout_ms);
    r.output = p.output();
    return r;
}

// Lower-case hex SHA-256 of bytes.
inline std::string Sha256(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned int i = 0; i < len; ++i) {
        s += hex[md[i] >> 4];
        s += hex[md[i] & 15];
    }
    return s;
}

inline std::string Slurp(const std::string& path) {
    return ReadFile(path);
}

// Polls a file (a peer's log) until it holds text; true when it did within the time.
inline bool WaitForFileText(const std::string& path, const std::string& text, int timeout_ms = 10000) {
    for (long long until = NowMs() + timeout_ms;;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        if (ReadFile(path).find(text) != std::string::npos) return true;
        if (NowMs() >= until) return false;
    }
}

// Deterministic bytes of every value, for bodies that must arrive unchanged.
inline std::string PatternBytes(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = char(x >> 16);
    }
    return s;
}

// Sanitizer reports end up in a program's output; a clean run has none.
inline bool SanitizersQuiet(const std::string& out) {
    for (const char* word : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "ThreadSanitizer"})
        if (out.find(word) != std::string::npos) return false;
    return true;
}

} // namespace sievo::test
