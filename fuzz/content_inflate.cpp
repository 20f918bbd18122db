// Feeds one input as a reply body with a Content-encoding (gzip, x-gzip, deflate or none,
// chosen by the first byte) and reads it back decoded, as the page filter would, optionally
// inside a chunked or length-framed body.

#include "transport/content_inflate.h"
#include "core/header_list.h"
#include "fuzz_stream.h"
#include "transport/base_stage.h"
#include "transport/stage.h"

#include <cstddef>
#include <cstdint>

using namespace sievo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const char* const encodings[] = {"gzip", "x-gzip", "deflate", "identity"};
    Conn remote;
    int sock = 0;
    fuzz::Wire(remote, &sock);
    (void)HeaderAppend(remote.headers, "Content-encoding", encodings[mode & 3]); // setup
    fuzz::Feed(remote, data + 1, size - 1, (mode >> 4) * 7 + 1);
    if ((mode & 0xc) == 4) {
        remote.Set(ConnFlags::ChunkedIn);
        SetBodyLimit(remote.chain, 0);
    } else if ((mode & 0xc) == 8) {
        SetBodyLimit(remote.chain, static_cast<int64_t>(size / 2));
    }
    if (!SetupDecoding(remote)) return 0;
    char buf[3000];
    while (ChainRead(remote, buf, 1 + (mode * 37) % static_cast<int>(sizeof buf)) > 0) {
    }
    (void)ChainClose(remote); // fuzzed
    return 0;
}
