#pragma once

// Compressed bodies for decoder tests and benchmarks, made with zlib at level 6.

#include <zlib.h>

#include <string>

namespace sievo::test {

// window_bits: 31 gzip, 15 zlib, -15 raw deflate.
inline std::string Compress(const std::string& text, int window_bits) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, text.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

} // namespace sievo::test
