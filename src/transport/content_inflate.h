#pragma once
// The decoder stage: a gzip, deflate, brotli or zstd reply body read back as plain text while it streams,
// so that it can be filtered. Pushed on the server conn per reply; it removes itself at the
// message's end or the connection's close.

#include <cstdint>

namespace sievo {

struct Conn;
struct Stage;

// Compressed input is read in blocks of this size.
inline constexpr int kInflateInSize = 2048;
// Bytes that tell gzip, zlib and raw deflate apart.
inline constexpr int kStreamHeadSize = 10;

// A decoded body may grow to kInflateRatioMax times the encoded bytes read for it, and always
// to kInflateFloorBytes: real pages stay far below 64:1, a body of compressed zeros is above
// 1000:1. Past that the body ends there, marked broken (see content_inflate.cpp).
inline constexpr uint64_t kInflateRatioMax = 64;
inline constexpr uint64_t kInflateFloorBytes = 16u << 20;

// InflateData::state
inline constexpr uint32_t kInflateFailed = 0x1;
inline constexpr uint32_t kInflateEnded = 0x2;
inline constexpr uint32_t kInflateFinished = 0x4;
inline constexpr uint32_t kInflateHeadDone = 0x8;

// 1 when the body can be read decoded (the decoder is pushed and "Content-encoding" removed)
// or has no encoding; 0 when its encoding cannot be undone (the body is relayed as it is).
[[nodiscard]] int SetupDecoding(Conn& remote);
// What a decoder stage undoes.
enum class BodyCoding : int { Deflate, Brotli, Zstd }; // Deflate: gzip, zlib or raw, by the head
// The coding a Content-Encoding value names; false for none the decoder knows.
[[nodiscard]] bool CodingOf(const char* value, BodyCoding* coding);
// Pushes a decoder on conn; null when the decompression library is not usable.
[[nodiscard]] Stage* AddInflateStage(Conn& conn, BodyCoding coding = BodyCoding::Deflate);
// 1 when the decompression library is usable. A failure is not retried until UnloadInflate.
[[nodiscard]] int LoadInflate();
// Shutdown: forgets the library state.
void UnloadInflate();
// Makes LoadInflate behave as if the library were missing (tests, and the same path a
// system without the library takes).
void InflateLibraryMissing(bool missing);

} // namespace sievo
