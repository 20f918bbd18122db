/*
 * Compresses test data in memory as gzip, zlib, raw deflate, Brotli or Zstandard and returns the
 * bytes as strings. Whole texts go through in a single call, with an output buffer sized for the
 * worst case and then cut to the real length. Streamed output comes either as one string per
 * flushed piece, or as one string built from a repeated block of zeros through a small fixed
 * buffer. Apart from that constant block, nothing is shared between calls.
 */
#pragma once

// Compressed bodies for decoder tests and benchmarks, made with zlib at level 6, brotli and zstd.

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <string>
#include <vector>

namespace sievo::test {

// window_bits: 31 gzip, 15 zlib, -15 raw deflate.
inline std::string Compress(const std::string& text, int window_bits) {
    // Zeroed fields leave zalloc, zfree and opaque null, which deflateInit2 reads as a request for
    // zlib's own allocator.
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    // Asked after deflateInit2, so the bound covers the wrapper that window_bits selects; with
    // that much room a single Z_FINISH call can end the stream.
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

// The pieces compressed as one stream, each flushed so that it decodes as soon as it has
// arrived (as a server that streams a compressed page sends it); one more piece ends the stream.
inline std::vector<std::string> CompressPieces(const std::vector<std::string>& pieces, int window_bits) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::string> out;
    // Runs once more than there are pieces: two pieces give three strings, the last holding only
    // the end of the stream. An empty list gives one string, a complete empty stream.
    for (size_t i = 0; i <= pieces.size(); ++i) {
        const std::string text = i < pieces.size() ? pieces[i] : "";
        std::string z(deflateBound(&zs, text.size()) + 64, '\0');
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        zs.avail_in = static_cast<uInt>(text.size());
        zs.next_out = reinterpret_cast<Bytef*>(z.data());
        zs.avail_out = static_cast<uInt>(z.size());
        deflate(&zs, i < pieces.size() ? Z_SYNC_FLUSH : Z_FINISH);
        // total_out would count the whole stream so far, so this piece's length comes from the
        // room left unused.
        z.resize(z.size() - zs.avail_out);
        out.push_back(z);
    }
    deflateEnd(&zs);
    return out;
}

inline std::string Brotli(const std::string& text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    // Goes in as the buffer's capacity and comes back as the compressed length.
    size_t n = out.size();
    BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, text.size(), reinterpret_cast<const uint8_t*>(text.data()),
                          &n, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(n);
    return out;
}

inline std::string Zstd(const std::string& text, int level = 3) {
    // ZSTD_compressBound is the worst case for this input size, so the one-shot call has room for
    // the whole frame.
    std::string out(ZSTD_compressBound(text.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), level));
    return out;
}

// total bytes of zeros compressed as a stream, never held whole: a decompression bomb.
// coding: "gzip", "br" or "zstd".
inline std::string CompressedZeros(const std::string& coding, size_t total) {
    // Fed again and again in place of the full input: a total of 2.5 MiB goes in as 1, 1 and 0.5
    // MiB.
    static const std::string zeros(1 << 20, '\0');
    std::string out;
    char buf[1 << 16];
    if (coding == "gzip") {
        z_stream zs{};
        deflateInit2(&zs, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
        // left reaches 0 in the pass that feeds the last block, and that same pass finishes the
        // stream. A total of 0 finishes at once with no input.
        for (size_t left = total;;) {
            const size_t n = left < zeros.size() ? left : zeros.size();
            left -= n;
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
            zs.avail_in = static_cast<uInt>(n);
            int rc;
            // A completely filled buffer may mean that more output is pending, so deflate is
            // called again until it leaves room to spare.
            do {
                zs.next_out = reinterpret_cast<Bytef*>(buf);
                zs.avail_out = sizeof buf;
                rc = deflate(&zs, left ? Z_NO_FLUSH : Z_FINISH);
                out.append(buf, sizeof buf - zs.avail_out);
            } while (zs.avail_out == 0);
            if (!left && rc == Z_STREAM_END) break;
        }
        deflateEnd(&zs);
    } else if (coding == "zstd") {
        ZSTD_CCtx* cx = ZSTD_createCCtx();
        for (size_t left = total;;) {
            const size_t n = left < zeros.size() ? left : zeros.size();
            left -= n;
            ZSTD_inBuffer in{zeros.data(), n, 0};
            size_t rest;
            // While input remains, it is enough that zstd has taken the block, as output may wait
            // inside the context. On the last block rest must reach 0, or the end of the frame
            // would be lost.
            do {
                ZSTD_outBuffer o{buf, sizeof buf, 0};
                rest = ZSTD_compressStream2(cx, &o, &in, left ? ZSTD_e_continue : ZSTD_e_end);
                out.append(buf, o.pos);
            } while (left ? in.pos < in.size : rest != 0);
            if (!left) break;
        }
        ZSTD_freeCCtx(cx);
    } else {
        // The fallback branch: a coding other than "gzip" and "zstd" yields Brotli, whatever its
        // name.
        BrotliEncoderState* br = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
        BrotliEncoderSetParameter(br, BROTLI_PARAM_QUALITY, 1);
        for (size_t left = total;;) {
            const size_t n = left < zeros.size() ? left : zeros.size();
            left -= n;
            size_t avail_in = n;
            const uint8_t* next_in = reinterpret_cast<const uint8_t*>(zeros.data());
            const BrotliEncoderOperation op = left ? BROTLI_OPERATION_PROCESS : BROTLI_OPERATION_FINISH;
            // Taking all the input is not enough: the encoder may still hold output, and on the
            // last block it must also report the stream finished.
            do {
                size_t avail_out = sizeof buf;
                uint8_t* next_out = reinterpret_cast<uint8_t*>(buf);
                BrotliEncoderCompressStream(br, op, &avail_in, &next_in, &avail_out, &next_out, nullptr);
                out.append(buf, sizeof buf - avail_out);
            } while (avail_in > 0 || BrotliEncoderHasMoreOutput(br) ||
                     (!left && !BrotliEncoderIsFinished(br)));
            if (!left) break;
        }
        BrotliEncoderDestroyInstance(br);
    }
    return out;
}

} // namespace sievo::test
