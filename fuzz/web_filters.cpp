// Feeds one input as the body of a [Patterns] section: once written and read back, the section
// must write the same again; the filters read then run over a fixed page that arrives in
// pieces of every size from 1 byte on, with the scan's shortcuts and without: the page that
// comes out must be the same every time. The same input also goes through FreezeGIF.
// Filters with $COMMANDS only take the round trip: some of them start programs.

#include "filters/web_filters.h"
#include "core/conn.h"
#include "filters/filter_page.h"
#include "filters/freeze_gif.h"
#include "match/matcher_input.h"
#include "transport/base_stage.h"
#include "transport/stage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace sievo;

struct MemConn : Conn {
    std::string in, out;
    size_t pos = 0, step = 1;
    int sock = -1;
    MemConn() {
        socket = &sock;
        ops = &kOps;
        (void)AddBaseStage(*this); // setup
        content_kind = 2;
    }
    static int Read(Conn& c, char* buf, int size) {
        auto& m = static_cast<MemConn&>(c);
        size_t n = std::min({static_cast<size_t>(size), m.step, m.in.size() - m.pos});
        std::memcpy(buf, m.in.data() + m.pos, n);
        m.pos += n;
        return static_cast<int>(n);
    }
    static int Write(Conn& c, const char* data, int len) {
        static_cast<MemConn&>(c).out.append(data, static_cast<size_t>(len));
        return len;
    }
    static inline const ConnOps kOps = {nullptr, nullptr, Read, Write, nullptr};
};

std::string Written(const Pattern* list) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    WriteWebFilters(f, list);
    std::fclose(f);
    std::string out(data, size);
    std::free(data);
    // The reader is handed the section's body.
    size_t body = out.find('\n');
    return body == std::string::npos ? std::string() : out.substr(body + 1);
}

Pattern* Read(std::string text) {
    Pattern* list = nullptr;
    if (std::FILE* f = fmemopen(text.data(), text.size(), "r")) {
        ReadWebFilters(f, 0, 0, list);
        std::fclose(f);
    }
    return list;
}

const char kPage[] = "<html><head><script src=a.js></script></head><body onload=x()>\r\n"
                     "<p>text <b>bold</b> <a href=\"/x\">link</a> <img src=ad.gif> &amp; more</p>\r\n"
                     "<!-- comment --> <blink>old</blink> <iframe src=ad></iframe></body></html>\r\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        MemConn remote, browser;
        remote.in = text;
        remote.step = 7;
        (void)FreezeGIF(remote, browser); // fuzzed
    }
    Pattern* list = Read(text);
    const std::string once = Written(list);
    Pattern* again = Read(once);
    const std::string twice = Written(again);
    Pattern* third = Read(twice);
    if (Written(third) != twice) std::abort();
    FreeWebFilters(third);
    FreeWebFilters(again);

    if (text.find('$') == std::string::npos) {
        // A wildcard tried at every position costs its Limit each time: keep runs short.
        for (Pattern* p = list; p; p = p->next) {
            p->flags |= kPatActive;
            p->limit = std::min(p->limit, 256);
        }
        std::string first;
        bool have_first = false;
        for (bool shortcuts : {true, false})
            for (size_t step : {size_t(1), size_t(3), size_t(64), sizeof kPage}) {
                MemConn remote, browser;
                remote.in = kPage;
                remote.step = step;
                gMatchShortcuts = shortcuts;
                (void)FilterPage(remote, browser, list); // fuzzed
                gMatchShortcuts = true;
                (void)ChainFlush(browser);
                if (!have_first) {
                    first = browser.out;
                    have_first = true;
                } else if (browser.out != first) {
                    std::abort();
                }
            }
    }
    FreeWebFilters(list);
    return 0;
}
