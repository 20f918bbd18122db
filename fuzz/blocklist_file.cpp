// Loads one input as a blocklist file (its own first lines say which header keywords it
// carries) and looks a few URLs up in it, streamed in pieces of a size the last byte chooses.

#include "filters/blocklist.h"
#include "fuzz_stream.h"
#include "match/match_state.h"
#include "match/matcher.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace sievo;

namespace {

const std::string& ListPath() {
    static const std::string path = "/tmp/sievomat-fuzz-blocklist-" + std::to_string(getpid()) + ".txt";
    return path;
}

void LookUp(int index, const char* url, size_t piece) {
    Conn in;
    int sock = 0;
    fuzz::Wire(in, &sock);
    fuzz::Feed(in, reinterpret_cast<const uint8_t*>(url), std::strlen(url), piece);
    std::vector<char> buf(4096);
    BufferDesc desc{buf.data(), static_cast<int>(buf.size())};
    MatchState st{};
    st.input = &in;
    st.buffer = &desc;
    st.position = buf.data();
    st.read_pos = buf.data();
    st.available = buf.data();
    st.end = buf.data() + buf.size() - 1;
    MatchReset(st);
    (void)MatchBlockList(index, st); // fuzzed
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::FILE* f = std::fopen(ListPath().c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size - 1, f);
    std::fclose(f);
    if (LoadBlockList("fuzz", ListPath().c_str())) {
        const int index = FindBlockList("fuzz", 0);
        if (index >= 0)
            for (const char* url :
                 {"www.example.com/ads/banner.gif", "ads.example.net/", "example.org:8080/x?y=1", "a/", ""})
                LookUp(index, url, data[size - 1] % 16 + 1);
    }
    FreeBlockListTable();
    return 0;
}
