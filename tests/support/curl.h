#pragma once

// curl for end-to-end tests: one fetch, with the head and the body it wrote kept apart.

#include "support/temp_dir.h"
#include "support/tools.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace sievo::test {

// Whether a head curl wrote holds a header of that name (without case); HeaderOf: the first
// one's value, "" when there is none.
inline bool HasHeader(const std::string& headers, const std::string& name) {
    std::string lower = headers, key = "\n" + name + ":";
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : key)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(key) != std::string::npos;
}
inline std::string HeaderOf(const std::string& headers, const std::string& name) {
    std::string lower = headers, key = "\n" + name + ":";
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : key)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    size_t at = lower.find(key);
    if (at == std::string::npos) return {};
    size_t v = at + key.size();
    while (v < headers.size() && headers[v] == ' ')
        v++;
    return headers.substr(v, headers.find('\r', v) - v);
}

struct Fetched {
    int exit = -1;
    int status = 0; // the reply's status code (0 when none came)
    std::string headers, body;
    std::string output; // what curl printed (its errors, then the status code)

    bool Has(const std::string& name) const { return HasHeader(headers, name); }
    std::string Header(const std::string& name) const { return HeaderOf(headers, name); }
};

// curl -sS with args (through proxy_url when it is not empty); the head and the body go to
// files in dir.
inline Fetched Curl(const std::string& proxy_url, const std::vector<std::string>& args, const TempDir& dir,
                    int timeout_ms = 40000) {
    static std::atomic<int> n{0};
    const std::string tag = std::to_string(++n);
    const std::string body = dir.path() + "/body" + tag, head = dir.path() + "/head" + tag;
    std::vector<std::string> argv{CurlPath(), "-sS", "-o", body, "-D", head, "-w", "%{http_code}"};
    if (!proxy_url.empty()) {
        argv.push_back("--proxy");
        argv.push_back(proxy_url);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    ToolResult r = RunTool(argv, timeout_ms);
    Fetched f;
    f.exit = r.exit;
    f.output = r.output;
    f.status = std::atoi(r.output.c_str() + (r.output.size() >= 3 ? r.output.size() - 3 : 0));
    f.headers = Slurp(head);
    f.body = Slurp(body);
    return f;
}

} // namespace sievo::test
