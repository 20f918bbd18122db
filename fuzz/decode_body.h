#pragma once
// The body half of the content decoding drivers: an input read back through the decoder stage
// as the page filter would, in pieces and reads of sizes a mode byte chooses, optionally inside
// a chunked or length-framed body. Header-only.

#include "core/header_list.h"
#include "fuzz_stream.h"
#include "transport/content_inflate.h"
#include "transport/stage.h"

#include <cstddef>
#include <cstdint>

namespace sievo::fuzz {

// mode: bits 2-3 the framing (1 chunked, 2 a length of half the input), bits 4-7 the piece size.
inline void DecodeBody(const char* encoding, uint8_t mode, const uint8_t* data, size_t size) {
    Conn remote;
    int sock = 0;
    Wire(remote, &sock);
    (void)HeaderAppend(remote.headers, "Content-encoding", encoding); // setup
    Feed(remote, data, size, (mode >> 4) * 7 + 1);
    if ((mode & 0xc) == 4) {
        remote.Set(ConnFlags::ChunkedIn);
        SetBodyLimit(remote.chain, 0);
    } else if ((mode & 0xc) == 8) {
        SetBodyLimit(remote.chain, static_cast<int64_t>(size / 2));
    }
    if (!SetupDecoding(remote)) return;
    char buf[3000];
    while (ChainRead(remote, buf, 1 + (mode * 37) % static_cast<int>(sizeof buf)) > 0) {
    }
    (void)ChainClose(remote); // fuzzed
}

} // namespace sievo::fuzz
