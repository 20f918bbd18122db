// Feeds one request line to the parser (with URL commands, a prefix or neither, chosen by the
// first byte), then rewrites the parsed request to a URL taken from the rest of the input.

#include "core/app_state.h"
#include "core/session.h"
#include "core/settings_flags.h"
#include "proxy/url_parse.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using namespace sievo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    SettingsFlags = (mode & 1) ? kSfNoCmdURL : 0;
    gApp.UCPrefix = (mode & 2) ? "sv." : "";
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t cut = text.find('\x01');
    std::string line = text.substr(0, cut);
    std::string url = cut == std::string::npos ? "http://x.invalid/" : text.substr(cut + 1);

    static Session s;
    s.client.flags = 0;
    s.req = RequestInfo();
    std::memset(s.line, 0, sizeof s.line);
    std::memcpy(s.line, line.data(), std::min(line.size(), sizeof s.line - 2));
    if (ParseRequestLine(s)) {
        ExtensionIn(s.req, {"gif", "jpeg", "class"});
        url.resize(std::min(url.size(), size_t(3000)));
        if (url.find('\0') == std::string::npos)
            (void)RewriteRequest(s, url.c_str(), (mode & 4) != 0); // fuzzed
    }
    HeaderFreeAll(s.client.headers);
    return 0;
}
