/*
 * Each function sizes a string by its library's worst-case bound, compresses the whole text in one
 * call and trims the string to the bytes written. The result is binary and may hold zero bytes, so
 * its length must come from size().
 */
#pragma once

// Compressed bodies for decoder tests and benchmarks, made with zlib at level 6, brotli and zstd.

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <string>

namespace sievo::test {

// window_bits: 31 gzip, 15 zlib, -15 raw deflate.
inline std::string Compress(const std::string& text, int window_bits) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    // With deflateBound's worst case available, a single Z_FINISH call can end the stream, so no
    // output loop is needed.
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

inline std::string Brotli(const std::string& text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    // n goes in as the room available and comes back as the bytes written.
    size_t n = out.size();
    BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, text.size(), reinterpret_cast<const uint8_t*>(text.data()),
                          &n, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(n);
    return out;
}

inline std::string Zstd(const std::string& text, int level = 3) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), level));
    return out;
}

} // namespace sievo::test
