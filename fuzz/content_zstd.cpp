// Feeds one input after its first byte as a reply body in Content-encoding: zstd and reads it back
// decoded, as the page filter would; the first byte chooses the framing and the piece sizes.

#include "decode_body.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    sievo::fuzz::DecodeBody("zstd", data[0], data + 1, size - 1);
    return 0;
}
