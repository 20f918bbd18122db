// Feeds one input as a whole configuration file (a full load): whatever is read must be written
// in a form that reads back and writes again to the same bytes.

#include "config/config_file.h"
#include "filters/blocklist.h"
#include "platform/program_folder.h"
#include "support/text_stream.h"
#include "upstream/proxy_auth_store.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace sievo;

std::string Written() {
    return test::Written(WriteConfigStream);
}

void Load(std::string text) {
    test::TextStream s(text);
    if (std::FILE* f = s.get()) ReadConfigStream(f, kFullLoad);
}

bool Lower(const std::string& text, const char* word) {
    std::string low = text;
    for (char& c : low)
        c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    return low.find(word) != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        SetProgramFolder("/nonexistent-sievomat-fuzz/");
        SetProxyAuthStoreFolder("/nonexistent-sievomat-fuzz/");
        InstallBlockListHooks();
        return true;
    }();
    (void)once;
    std::string text(reinterpret_cast<const char*>(data), size);
    // Lists name files to read; cut lines need not read back alike.
    if (Lower(text, "blocklists")) return 0;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '\n') {
            if (i - line_start > 1000) return 0;
            line_start = i + 1;
        }
    Load(text);
    std::string first = Written();
    Load(first);
    std::string second = Written();
    if (second != first) {
        // SIEVOMAT_FUZZ_SHOW=PREFIX keeps both writes as PREFIX.first and PREFIX.second.
        if (const char* show = std::getenv("SIEVOMAT_FUZZ_SHOW")) {
            std::FILE* a = std::fopen((std::string(show) + ".first").c_str(), "wb");
            std::FILE* b = std::fopen((std::string(show) + ".second").c_str(), "wb");
            if (a) std::fwrite(first.data(), 1, first.size(), a), std::fclose(a);
            if (b) std::fwrite(second.data(), 1, second.size(), b), std::fclose(b);
        }
        std::abort();
    }
    return 0;
}
