#pragma once
// Line readers and the header block reader. They read through a Conn's stream stages,
// peeking at most kPeekStep bytes at a time so that nothing past the line is used up.

#include "text/text_buf.h"

namespace sievo {

struct Conn;

// Size of the header line reader (a line longer than its room is read as two).
inline constexpr int kHeaderLineSize = 16432;
// Longest header name before the ":".
inline constexpr int kMaxHeaderName = 40;
// Longest header value; further text is dropped.
inline constexpr int kMaxHeaderValue = 0x4000;
// A block ends after this many bad lines counted since the last good header.
inline constexpr int kMaxBadLines = 6;
// A block is abandoned once its lines pass this many bytes: a peer that sends header lines
// without end must not take all memory.
inline constexpr int kMaxHeaderBlock = 256 * 1024;
// Lines are taken from the stream in peeks of at most this many bytes.
inline constexpr int kPeekStep = 40;

// Reads one line into buf (size bytes) and returns the bytes stored including the line end,
// which is always "\r\n" unless the stream ended first. 0 when size leaves no room.
[[nodiscard]] int ReadLine(Conn& conn, char* buf, int size);
// Reads one line into text, replacing its contents; returns its length including the "\r\n"
// that always ends it (2 for an empty line and for an ended stream).
[[nodiscard]] int ReadHeaderLine(Conn& conn, TextBuf& text, int size);
// Peeks up to n bytes into buf and stores a zero after them; returns the count (n + 1 room).
[[nodiscard]] int PeekText(Conn& conn, char* buf, int n);
// Appends the headers of one block to conn.headers. 1 when the block ended with an empty line
// or the end of the stream, 0 when it was abandoned (too many bad lines, past kMaxHeaderBlock,
// out of memory); *over_limit, when given, tells whether it passed kMaxHeaderBlock.
[[nodiscard]] int ReadHeaderBlock(Conn& conn, bool* over_limit = nullptr);

} // namespace sievo
