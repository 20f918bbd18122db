#pragma once
// The innermost stage of every Conn: buffered I/O through the Conn's ConnOps, the body
// length, and chunked transfer coding on input and output.

#include "transport/stage.h"

#include <cstdint>
#include <string_view>

namespace sievo {

struct Conn;

// Input is read in blocks of this size; small writes are gathered up to the output size.
inline constexpr int kBaseInSize = 2048;
inline constexpr int kBaseOutSize = 1024;
// Room of a chunk size line.
inline constexpr int kChunkLineSize = 510;
// Body limit that lets any amount through.
inline constexpr int64_t kBodyUnlimited = -1;

struct BaseStageData : StageData {
    int64_t chunk_out = 0; // bytes written as chunk data in this message; 0 = no chunk yet
    int in_fill = 0;
    int in_pos = 0;
    int out_fill = 0;
    int64_t body_limit = kBodyUnlimited; // body bytes still allowed; 0 at an end
    bool chunk_data = false;             // a chunk's data was read: its line end comes next
    int64_t written = 0;                 // bytes ever given to write (before chunk framing)
    char partner = 0; // second byte of a line end pair that may start the next input; skipped then
    char in[kBaseInSize];
    char out[kBaseOutSize];
};

// Creates the conn's base stage (once per Conn), sets it as base and, with no chain yet, as
// the chain. Returns it.
[[nodiscard]] Stage* AddBaseStage(Conn& conn);
// Parses a chunk size line (RFC 9112 7.1): hexadecimal digits, optional blanks, then the end
// of the line or ";" and extensions. 1 with *size set, 0 when the line is no chunk size (more
// digits than kChunkSizeDigits after leading zeros count as none).
[[nodiscard]] int ParseChunkSize(const char* line, int len, int64_t* size);
// Significant hexadecimal digits a chunk size may have.
inline constexpr int kChunkSizeDigits = 8;
// Sets the body limit of the base stage found from chain inward (kBodyUnlimited, 0 before
// the first chunk size line, or a byte count).
void SetBodyLimit(Stage* chain, int64_t value);
// Bytes ever written to the conn's base stage (heads and bodies, without chunk framing); 0
// without a base stage.
int64_t BytesWritten(const Conn& conn);
// Whether bytes of the conn's input are already in hand (buffered on its chain), so that
// looking at the next one will not wait for the peer.
[[nodiscard]] bool InputInHand(const Conn& conn);
// The bytes the conn's base stage read ahead and holds unread (empty without one). They stay
// held until DropHeldInput: a caller that reads the socket itself next must take them first.
[[nodiscard]] std::string_view HeldInput(const Conn& conn);
void DropHeldInput(Conn& conn);
// A line end was the last byte in hand: if the next input starts with partner (its CR LF or
// LF CR pair), that byte is dropped when it arrives instead of being waited for now.
void SkipPartnerIfNext(Conn& conn, char partner);
// The byte SkipPartnerIfNext left to be dropped when it comes, or 0; the base stage forgets
// it. A caller that reads the conn's socket itself from now on (a tunnel's relay, an SSL
// start) drops it from the start of what comes first.
[[nodiscard]] char TakePartner(Conn& conn);
// Reads through the conn's chain until n bytes or the end. Bytes read.
[[nodiscard]] int ReadExact(Conn& conn, char* buf, int n);
// Moves n bytes (at most kLineBufSize) from src's chain to dst's through src's line buffer.
// n, or 0 on failure.
[[nodiscard]] int CopyExact(Conn& src, Conn& dst, int n);

} // namespace sievo
