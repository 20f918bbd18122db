#pragma once
// The server's reply: status line, body length and kind, the head the browser sees, and the
// body relay.

#include <cstdint>

namespace sievo {

struct Conn;
struct Session;

// Content kinds of a reply body; 0 is not filterable.
inline constexpr int kKindNone = 0;
inline constexpr int kKindGif = 1;
inline constexpr int kKindHtml = 2;
inline constexpr int kKindScript = 5;
inline constexpr int kKindVbScript = 6;
inline constexpr int kKindCss = 7;
inline constexpr int kKindFilterable = 9;

// Room of the status line reader.
inline constexpr int kStatusLineSize = 4096;
// Digits of "Content-length" that count.
inline constexpr int kLengthDigits = 12;
// Bytes moved per step by RelayBody. Larger than the filters' buffers: an unfiltered body
// gains nothing from small steps.
inline constexpr int kRelayStep = 65536;

// Reads the status line (skipping interim 1xx replies); a reply without one is HTTP/0.9 with
// the status text "200 (No headers)". 1 when a status was taken, 0 when none could be read.
[[nodiscard]] int ReadStatusLine(Conn& remote);

// The content kind of a "Content-type" value; 0 for none or an unknown type.
int ClassifyType(const char* content_type);

// Writes "HTTP/1.1 <status>", the reply headers and flushes. True when all went out.
[[nodiscard]] bool WriteReplyHead(Conn& browser, Conn& remote);

// Copies the rest of the body unchanged. 1 when it went out to its end, 0 when reading it
// failed, -1 when a write to the browser failed.
[[nodiscard]] int RelayBody(Conn& remote, Conn& browser);

// The second half of an attempt after the reply head was read and filtered: body length,
// keep-alive on both sides, transfer coding, kind, the head for the browser and the body.
// 1 when the body was moved, 0 otherwise (both end the request).
[[nodiscard]] int RelayReply(Session& s, Conn& remote);

} // namespace sievo
