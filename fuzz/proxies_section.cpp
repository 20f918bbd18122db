// Feeds one input as the body of a [Proxies] section: whatever is read must be written in a
// form that reads back to the same section, byte for byte, and every entry text written must
// parse to an equal entry.

#include "upstream/proxies_section.h"
#include "core/proxy_entry.h"
#include "support/text_stream.h"
#include "upstream/proxy_auth_store.h"
#include "upstream/proxy_list.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace sievo;

std::string Written() {
    return test::Written(WriteProxiesSection);
}

void Load(std::string text) {
    ProxyStateReset();
    test::TextStream s(text);
    if (std::FILE* f = s.get()) ReadProxiesSection(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Keys of ProxyAuth would write a store; keep it out of the way.
    static bool once = [] {
        SetProxyAuthStoreFolder("/nonexistent-sievomat-fuzz/");
        return true;
    }();
    (void)once;
    std::string text(reinterpret_cast<const char*>(data), size);
    // Lines past the reader's limit are cut when read, and a cut line need not read back alike.
    std::size_t line_start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '\n') {
            if (i - line_start > ProxiesLineMax / 2) return 0;
            line_start = i + 1;
        }
    for (const ProxyRef& e : [&] {
             auto entry = ParseProxyEntry(text);
             std::vector<ProxyRef> v;
             if (entry) v.emplace_back(std::move(entry));
             return v;
         }()) {
        std::string once_written = FormatProxyEntry(*e);
        auto again = ParseProxyEntry(once_written);
        if (!again || !ProxyEntryEqual(*e, *again) || FormatProxyEntry(*again) != once_written) std::abort();
    }

    Load(text);
    std::string first = Written();
    Load(first.substr(std::string("[Proxies]\n").size()));
    if (Written() != first) std::abort();
    return 0;
}
