// Feeds one input as a reply body with a Content-encoding (gzip, x-gzip, deflate or none,
// chosen by the first byte) and reads it back decoded, as the page filter would, optionally
// inside a chunked or length-framed body.

#include "decode_body.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const char* const encodings[] = {"gzip", "x-gzip", "deflate", "identity"};
    sievo::fuzz::DecodeBody(encodings[data[0] & 3], data[0], data + 1, size - 1);
    return 0;
}
