// Feeds one input as a list in the blockers' syntax (up to the first empty line) and the URLs
// after it: reading never fails, and each lookup through the index gives the verdict of trying
// every filter in order.

#include "filters/blocklist_abp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sievo;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t split = text.find("\n\n");
    std::string_view lines = text.substr(0, split);
    std::string_view urls = split == std::string_view::npos ? std::string_view() : text.substr(split + 2);
    AbpBuilder b;
    int n = 0;
    while (!lines.empty()) {
        size_t e = lines.find('\n');
        b.Line(lines.substr(0, e), ++n);
        lines = e == std::string_view::npos ? std::string_view() : lines.substr(e + 1);
    }
    auto list = b.Finish();
    while (!urls.empty()) {
        size_t e = urls.find('\n');
        std::string url(urls.substr(0, e));
        urls = e == std::string_view::npos ? std::string_view() : urls.substr(e + 1);
        for (uint32_t type : {kTypeScript, kTypeImage, kTypeDocument}) {
            AbpRequest rq;
            rq.url = url;
            rq.source = n % 2 ? "site.org" : "";
            rq.type = type;
            PrepareAbpRequest(rq);
            std::string lower = url;
            for (char& c : lower)
                c = static_cast<char>(FoldByte(static_cast<uint8_t>(c)));
            const AbpFilter* block = nullptr;
            for (const AbpFilter& f : list->blocks)
                if (!block && AbpFilterMatches(f, rq, lower)) block = &f;
            if (MatchAbp(*list, rq).block != block) std::abort();
        }
    }
    return 0;
}
