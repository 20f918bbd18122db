#include "filters/freeze_gif.h"

#include "core/conn.h"
#include "proxy/guard.h"
#include "proxy/reply.h"
#include "transport/stage.h"

#include <cstdio>
#include <cstring>

namespace sievo {

namespace {

// Reads exactly n bytes; false when the body ended first (the bytes that came are counted in
// *got).
bool ReadExact(Conn& in, unsigned char* buf, int n, int* got = nullptr) {
    int have = 0;
    while (have < n) {
        int r = ChainRead(in, reinterpret_cast<char*>(buf) + have, n - have);
        if (r <= 0) break;
        have += r;
    }
    if (got) *got = have;
    return have == n;
}

bool Write(Conn& out, const unsigned char* data, int n) {
    return n <= 0 || ChainWrite(out, reinterpret_cast<const char*>(data), n) == n;
}

// Copies n bytes from in to out in pieces. 1 copied, 0 the input ended (what came was
// written), -1 a write failed.
int Copy(Conn& in, Conn& out, long n) {
    unsigned char buf[1024];
    while (n > 0) {
        int want = n > long(sizeof buf) ? int(sizeof buf) : int(n);
        int got = ChainRead(in, reinterpret_cast<char*>(buf), want);
        if (got <= 0) return 0;
        if (!Write(out, buf, got)) return -1;
        n -= got;
    }
    return 1;
}

long ColourTableSize(unsigned char flags) {
    return 3L << ((flags & 7) + 1);
}

// Skips the sub-blocks of an extension, the first of size first.
bool SkipSubBlocks(Conn& in, int first) {
    unsigned char buf[256];
    for (int size = first; size > 0;) {
        if (!ReadExact(in, buf, size + 1)) return false;
        size = buf[size];
    }
    return true;
}

int Freeze(Conn& remote, Conn& browser) {
    unsigned char head[kGifHeaderSize];
    int got = 0;
    const bool whole = ReadExact(remote, head, kGifHeaderSize, &got);
    if (!Write(browser, head, got)) return 0;
    if (!whole || std::memcmp(head, "GIF", 3) != 0) return RelayBody(remote, browser) < 0 ? -1 : 0;
    // The logical screen descriptor's flags are its fifth byte (the file's eleventh).
    if ((head[kGifScreenFlags] & 0x80) && Copy(remote, browser, ColourTableSize(head[kGifScreenFlags])) <= 0)
        return 0;

    unsigned char block[10];
    for (;;) {
        if (!ReadExact(remote, block, 3)) return 0;
        if (block[0] == kGifImage) break;
        // Anything but an extension here is no GIF we can follow: cut it off.
        if (block[0] != kGifExtension) return 0;
        if (block[1] == kGifControl) {
            unsigned char ext[8];
            std::memcpy(ext, block, 3);
            if (!ReadExact(remote, ext + 3, 5)) return 0;
            ext[3] = static_cast<unsigned char>((ext[3] & 0x01) | kGifDisposeKeep);
            if (!Write(browser, ext, 8)) return 0;
        } else if (!SkipSubBlocks(remote, block[2])) {
            return 0;
        }
    }
    if (!ReadExact(remote, block + 3, 7) || !Write(browser, block, 10)) return 0;
    if ((block[9] & 0x80) && Copy(remote, browser, ColourTableSize(block[9])) <= 0) return 0;

    unsigned char start[2];
    if (!ReadExact(remote, start, 2) || !Write(browser, start, 2)) return 0;
    for (int size = start[1]; size > 0;) {
        unsigned char sub[256];
        int n = 0;
        const bool all = ReadExact(remote, sub, size + 1, &n);
        if (!Write(browser, sub, n)) {
            std::fputs("Write failed\n", stdout);
            return 0;
        }
        if (!all) break;
        size = sub[size];
    }
    const unsigned char trailer = kGifTrailer;
    return Write(browser, &trailer, 1) ? 1 : 0;
}

} // namespace

int FreezeGIF(Conn& remote, Conn& browser) {
    return Guarded("FreezeGIF", "(global)", 0, [&] { return Freeze(remote, browser); });
}

} // namespace sievo
