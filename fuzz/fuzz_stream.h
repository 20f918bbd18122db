#pragma once
// Conn operations for the drivers: one Conn reads the fuzzer's input in pieces of a chosen
// size, the others read nothing; whatever is written is dropped. Header-only.

#include "core/conn.h"
#include "transport/base_stage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sievo::fuzz {

struct Stream {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    size_t step = 1;
    const Conn* reader = nullptr; // the one Conn the input is for
};

inline Stream gStream;

// The input (in pieces of piece bytes) is what reader reads from now on.
inline void Feed(const Conn& reader, const uint8_t* d, size_t n, size_t piece) {
    gStream = Stream{d, n, 0, piece < 1 ? 1 : piece, &reader};
}

inline int StreamRead(Conn& c, char* buf, int n) {
    Stream& s = gStream;
    if (&c != s.reader) return 0;
    const size_t k = std::min({static_cast<size_t>(n), s.step, s.size - s.pos});
    std::memcpy(buf, s.data + s.pos, k);
    s.pos += k;
    return static_cast<int>(k);
}
inline int StreamWrite(Conn&, const char*, int len) {
    return len;
}
inline int StreamClose(Conn& c) {
    if (c.socket) *c.socket = kNoSocket;
    return 0;
}
inline const ConnOps kStreamOps = {nullptr, nullptr, StreamRead, StreamWrite, StreamClose};

// Gives a Conn the stream's operations, a socket number and a base stage.
inline void Wire(Conn& c, int* sock) {
    *sock = 3;
    c.socket = sock;
    c.ops = &kStreamOps;
    if (!c.base) (void)AddBaseStage(c); // setup
}

} // namespace sievo::fuzz
