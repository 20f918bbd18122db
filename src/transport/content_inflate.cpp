// Decoding gzip and deflate bodies. The stream head decides the format: a gzip member and a
// zlib stream (first byte 0x78) are inflated with their wrappers, so that the library checks
// their trailers (CRC and length, Adler-32); anything else is raw deflate. The decoded text
// ends where the data ends or breaks; unless the stream reached its proper end, the owner's
// body is marked broken. At a clean end the rest of the body (the last chunk) is taken at
// once, so that the reply counts as complete. Brotli and zstd bodies take the same path with
// their own libraries; a zstd window is held to 8 MB (RFC 9659), as brotli's is to 16 MB.
//
// A body that decodes to more than kInflateRatioMax times its encoded size (and more than
// kInflateFloorBytes) is cut there. The reply head went out without Content-Encoding and
// decoded bytes have already been passed on, so the rest cannot be sent encoded instead: the
// body ends broken (no last chunk, the connection closes) and the browser sees it cut short.

#include "transport/content_inflate.h"

#include "core/conn.h"
#include "core/header_list.h"
#include "core/header_node.h"
#include "log/log.h"
#include "platform/lock_table.h"
#include "transport/stage.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>

namespace sievo {

namespace {

// 0 not tried, 1 loaded, -1 failed.
std::atomic<int> gInflateState{0};
std::atomic<bool> gInflateMissing{false};

// Raw deflate, the zlib wrapper and the gzip wrapper (all with the largest window).
constexpr int kRawWindow = -MAX_WBITS;
constexpr int kZlibWindow = MAX_WBITS;
constexpr int kGzipWindow = 16 + MAX_WBITS;
// At a clean end at most this much of the body that follows is read and dropped.
constexpr int kInflateDrainMax = 16 * kInflateInSize;
// Largest zstd window a body may ask for: 8 MB.
constexpr int kZstdWindowLogMax = 23;
// The end mark of a body cut for decoding to too much (no library uses it).
constexpr int kInflateTooLarge = -1000;

struct InflateData : StageData {
    uint32_t state = 0;
    int error = 0;        // the library's last result once ended
    uint64_t encoded = 0; // body bytes read from the next stage
    uint64_t decoded = 0; // bytes produced
    BodyCoding coding = BodyCoding::Deflate;
    z_stream zs{};
    bool zs_live = false;
    bool output_full = false; // the last step filled its output: the library may hold more
    BrotliDecoderState* br = nullptr;
    ZSTD_DStream* zstd = nullptr;
    uint8_t in[kInflateInSize];

    ~InflateData() override { FreeLibraryState(); }
    void FreeLibraryState() {
        if (zs_live) inflateEnd(&zs);
        zs_live = false;
        if (br) BrotliDecoderDestroyInstance(br);
        br = nullptr;
        if (zstd) ZSTD_freeDStream(zstd);
        zstd = nullptr;
    }
};

InflateData& D(Stage& st) {
    return st.Data<InflateData>();
}

int ReadNext(Stage& st, void* buf, int n) {
    const int r = st.next ? st.next->read(*st.next, static_cast<char*>(buf), n) : -1;
    if (r > 0) D(st).encoded += static_cast<uint64_t>(r);
    return r;
}

// True once the decoded body outgrew what its encoded size can honestly hold.
bool DecodedTooLarge(const InflateData& d) {
    return d.decoded > kInflateFloorBytes && d.decoded > kInflateRatioMax * d.encoded;
}

// Reads until n bytes or the end. Bytes read.
int ReadNextExact(Stage& st, uint8_t* buf, int n) {
    int got = 0;
    while (got < n) {
        int r = ReadNext(st, buf + got, n - got);
        if (r <= 0) break;
        got += r;
    }
    return got;
}

void Drain(Stage& st, int limit) {
    uint8_t scratch[kInflateInSize];
    for (int taken = 0; taken < limit;) {
        int r = ReadNext(st, scratch, kInflateInSize);
        if (r <= 0) break;
        taken += r;
    }
}

void MarkEnded(Stage& st, int error) {
    InflateData& d = D(st);
    d.state |= kInflateEnded;
    d.error = error;
    if (error < 0) d.state |= kInflateFailed;
    if (error == Z_STREAM_END)
        Drain(st, kInflateDrainMax);
    else if (st.owner) // cut short or corrupt: what was decoded is not the whole body
        st.owner->Set(ConnFlags::BodyBroken);
}

// Reads the stream head and sets up the input. Done at the first read, so that pushing the
// decoder never waits for the body.
void ReadStreamHead(Stage& st) {
    InflateData& d = D(st);
    d.state |= kInflateHeadDone;
    if (d.coding != BodyCoding::Deflate) return;
    uint8_t h[kStreamHeadSize];
    int got = ReadNextExact(st, h, kStreamHeadSize);
    int window = kRawWindow;
    if (got >= 2 && h[0] == 0x1F && h[1] == 0x8B)
        window = kGzipWindow;
    else if (got >= 1 && h[0] == 0x78)
        window = kZlibWindow;
    if (window != kRawWindow && inflateReset2(&d.zs, window) != Z_OK) {
        MarkEnded(st, Z_STREAM_ERROR);
        return;
    }
    std::memcpy(d.in, h, got);
    int fill = got;
    int more = ReadNext(st, d.in + fill, kInflateInSize - fill);
    if (more > 0) fill += more;
    d.zs.next_in = d.in;
    d.zs.avail_in = static_cast<uInt>(fill);
}

// One step of the brotli or zstd decoder into out (n bytes): the bytes produced. Input comes
// in through zs.next_in / avail_in as for zlib; at_end tells that no more input follows.
int OtherCodingStep(Stage& st, char* out, int n, bool at_end) {
    InflateData& d = D(st);
    size_t avail_in = d.zs.avail_in;
    const uint8_t* next_in = d.zs.next_in;
    size_t avail_out = static_cast<size_t>(n);
    int ended = 0; // Z_STREAM_END, a failure, or 0 to go on
    if (d.coding == BodyCoding::Brotli) {
        uint8_t* next_out = reinterpret_cast<uint8_t*>(out);
        BrotliDecoderResult rc =
            BrotliDecoderDecompressStream(d.br, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        if (rc == BROTLI_DECODER_RESULT_SUCCESS)
            ended = Z_STREAM_END;
        else if (rc == BROTLI_DECODER_RESULT_ERROR)
            ended = Z_DATA_ERROR;
        else if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && at_end)
            ended = Z_BUF_ERROR;
    } else {
        ZSTD_inBuffer in{next_in, avail_in, 0};
        ZSTD_outBuffer o{out, avail_out, 0};
        size_t rc = ZSTD_decompressStream(d.zstd, &o, &in);
        next_in += in.pos;
        avail_in -= in.pos;
        avail_out -= o.pos;
        if (ZSTD_isError(rc))
            ended = Z_DATA_ERROR;
        else if (rc == 0)
            ended = Z_STREAM_END; // one whole frame, as only the first gzip member counts
        else if (at_end && in.pos == 0 && o.pos == 0)
            ended = Z_BUF_ERROR;
    }
    d.zs.next_in = const_cast<Bytef*>(next_in);
    d.zs.avail_in = static_cast<uInt>(avail_in);
    if (ended != 0) MarkEnded(st, ended);
    return n - static_cast<int>(avail_out);
}

int InflateRead(Stage& st, char* dst, int n) {
    InflateData& d = D(st);
    if (n <= 0) return 0;
    if (!(d.state & kInflateHeadDone)) ReadStreamHead(st);
    char scratch[kInflateInSize];
    char* out = dst;
    if (!out) {
        out = scratch;
        n = std::min(n, kInflateInSize);
    }
    int produced = 0;
    while (produced == 0 && !(d.state & kInflateEnded)) {
        bool at_end = false;
        // Text the library decoded and still holds goes out before a read that may wait for
        // the server.
        const bool holding = d.output_full;
        d.output_full = false;
        if (d.zs.avail_in == 0 && !holding) {
            int r = ReadNext(st, d.in, kInflateInSize);
            if (r > 0) {
                d.zs.next_in = d.in;
                d.zs.avail_in = static_cast<uInt>(r);
            } else {
                at_end = true;
            }
        }
        if (d.coding != BodyCoding::Deflate) {
            produced = OtherCodingStep(st, out, n, at_end);
            d.output_full = produced == n;
            continue;
        }
        d.zs.next_out = reinterpret_cast<Bytef*>(out);
        d.zs.avail_out = static_cast<uInt>(n);
        int rc = inflate(&d.zs, Z_NO_FLUSH);
        produced = n - static_cast<int>(d.zs.avail_out);
        d.output_full = produced == n;
        if (rc == Z_BUF_ERROR && holding && d.zs.avail_in == 0) continue; // it held nothing: read
        if (rc != Z_OK) MarkEnded(st, rc);
    }
    d.decoded += static_cast<uint64_t>(produced);
    if (!(d.state & kInflateEnded) && DecodedTooLarge(d)) {
        if (LogWants(kLogAny)) {
            char line[128];
            std::snprintf(line, sizeof line, "R** %d Decoded body cut at %llu bytes from %llu encoded **",
                          st.owner ? st.owner->ConnId : 0, static_cast<unsigned long long>(d.decoded),
                          static_cast<unsigned long long>(d.encoded));
            LogPost(line);
        }
        MarkEnded(st, kInflateTooLarge);
    }
    return produced;
}

// Once, at end or close: takes what is left of the body (a gzip trailer) and frees the
// library's state.
void Finish(Stage& st) {
    InflateData& d = D(st);
    if (d.state & kInflateFinished) return;
    uint8_t scratch[kInflateInSize];
    ReadNext(st, scratch, kInflateInSize);
    d.FreeLibraryState();
    d.state |= kInflateFinished;
}

int InflateEnd(Stage& st) {
    Finish(st);
    int r = PassEnd(st);
    st.destroy(st);
    return r;
}

int InflateClose(Stage& st) {
    Finish(st);
    int r = PassClose(st);
    st.destroy(st);
    return r;
}

bool Contains(const char* text, const char* word) {
    size_t n = std::strlen(word);
    for (const char* p = text; *p; ++p)
        if (strncasecmp(p, word, n) == 0) return true;
    return false;
}

} // namespace

int LoadInflate() {
    int s = gInflateState.load();
    if (s != 0) return s == 1;
    LockHold hold(kLockLibLoad);
    s = gInflateState.load();
    if (s != 0) return s == 1;
    if (gInflateMissing.load()) {
        LogPost("RFailed to load zlib.dll - can't decode page");
        gInflateState = -1;
        return 0;
    }
    if (LogWants(kLogMiscInfo)) LogPost("wLoaded: zlib.dll");
    gInflateState = 1;
    return 1;
}

void UnloadInflate() {
    LockHold hold(kLockLibLoad);
    gInflateState = 0;
}

void InflateLibraryMissing(bool missing) {
    gInflateMissing = missing;
    UnloadInflate();
}

bool CodingOf(const char* value, BodyCoding* coding) {
    while (*value == ' ' || *value == '\t')
        ++value;
    size_t n = std::strcspn(value, " \t,;");
    if (value[n + std::strspn(value + n, " \t")] != 0) n = 0; // brotli and zstd only alone
    if (n == 2 && strncasecmp(value, "br", 2) == 0) {
        *coding = BodyCoding::Brotli;
        return true;
    }
    if (n == 4 && strncasecmp(value, "zstd", 4) == 0) {
        *coding = BodyCoding::Zstd;
        return true;
    }
    if (Contains(value, "gzip") || Contains(value, "deflate")) {
        *coding = BodyCoding::Deflate;
        return true;
    }
    return false;
}

Stage* AddInflateStage(Conn& conn, BodyCoding coding) {
    if (!LoadInflate()) return nullptr;
    auto d = std::make_unique<InflateData>();
    d->coding = coding;
    if (coding == BodyCoding::Brotli) {
        d->br = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
        if (!d->br) return nullptr;
    } else if (coding == BodyCoding::Zstd) {
        d->zstd = ZSTD_createDStream();
        if (!d->zstd || ZSTD_isError(ZSTD_DCtx_setParameter(d->zstd, ZSTD_d_windowLogMax, kZstdWindowLogMax)))
            return nullptr;
    } else {
        if (inflateInit2(&d->zs, kRawWindow) != Z_OK) {
            LogPost("RError initializing zlib - incompatible version perhaps?");
            return nullptr;
        }
        d->zs_live = true;
    }
    Stage* st = NewStage(conn, StageKind::InflateStage, std::move(d));
    if (!st) return nullptr;
    st->read = InflateRead;
    st->end = InflateEnd;
    st->close = InflateClose;
    return PushStage(st);
}

int SetupDecoding(Conn& remote) {
    HeaderNode* ce = HeaderFind(remote.headers, "Content-encoding");
    if (!ce) return 1;
    BodyCoding coding;
    if (!CodingOf(ce->value.c_str(), &coding)) return 0;
    if (!AddInflateStage(remote, coding)) return 0;
    HeaderRemove(remote.headers, ce, nullptr);
    return 1;
}

} // namespace sievo
