#pragma once
// Freezing animated GIFs: only the first image of the file reaches the browser.

namespace sievo {

struct Conn;

// Bytes of the signature, version and logical screen descriptor.
inline constexpr int kGifHeaderSize = 13;
// Offset of the screen descriptor's flags (global colour table bit, table size) in it.
inline constexpr int kGifScreenFlags = 10;
inline constexpr unsigned char kGifImage = 0x2C;
inline constexpr unsigned char kGifExtension = 0x21;
inline constexpr unsigned char kGifControl = 0xF9;
inline constexpr unsigned char kGifTrailer = 0x3B;
// Disposal method 1 (leave the image in place) in a graphic control extension's packed byte.
inline constexpr unsigned char kGifDisposeKeep = 0x04;

// Writes remote's GIF body to browser as its first image and the trailer, dropping the
// other extensions and frames. A body that is no GIF is relayed unchanged (0, -1 when a write
// of it failed). 1 when the frozen image was written, 0 on any failure (a truncated or
// malformed image is cut after the bytes read so far).
[[nodiscard]] int FreezeGIF(Conn& remote, Conn& browser);

} // namespace sievo
