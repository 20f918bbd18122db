#include "transport/base_stage.h"

#include "core/conn.h"
#include "text/string_helpers.h"
#include "transport/conn_hooks.h"
#include "transport/header_read.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace sievo {

namespace {

// Room for the chunk framing "\r\n%x\r\n\r\n" of a 32-bit length.
constexpr int kFramingSize = 16;

BaseStageData& D(Stage& st) {
    return st.Data<BaseStageData>();
}

// Sends all of data through the owner's ConnOps write, which may take less than asked.
// Bytes sent, or -1.
int SendAll(Conn& c, const char* data, int n) {
    if (!c.ops || !c.ops->write) return -1;
    int sent = 0;
    while (sent < n) {
        int r = c.ops->write(c, data + sent, n - sent);
        if (r <= 0) return -1;
        sent += r;
    }
    return sent;
}

// One send: with ChunkedOut one chunk of n bytes (n = 0: the final chunk), else the bytes as
// they are. Bytes of data sent (0 for the final chunk), or -1.
int Send(Stage& st, const char* data, int n) {
    Conn& c = *st.owner;
    BaseStageData& d = D(st);
    if (!c.Has(ConnFlags::ChunkedOut)) return n > 0 ? SendAll(c, data, n) : 0;

    char framing[kFramingSize];
    int flen = std::snprintf(framing, sizeof framing, "\r\n%x\r\n\r\n", static_cast<unsigned>(n));
    const char* f = framing;
    if (d.chunk_out == 0) { // the first chunk of a message has no data before it to end
        f += 2;
        flen -= 2;
    }
    if (n == 0) return SendAll(c, f, flen) < 0 ? -1 : 0;
    flen -= 2; // a data chunk's size line ends with one CRLF, then the data
    if (n <= kBaseOutSize) {
        char one[kFramingSize + kBaseOutSize];
        std::memcpy(one, f, flen);
        std::memcpy(one + flen, data, n);
        if (SendAll(c, one, flen + n) < 0) return -1;
    } else if (c.ops->write_both) {
        if (c.ops->write_both(c, f, flen, data, n) < 0) return -1;
    } else if (SendAll(c, f, flen) < 0 || SendAll(c, data, n) < 0) {
        return -1;
    }
    d.chunk_out += n;
    return n;
}

int BaseFlush(Stage& st) {
    BaseStageData& d = D(st);
    if (d.out_fill == 0) return 0;
    int n = d.out_fill;
    d.out_fill = 0;
    return Send(st, d.out, n);
}

int64_t NextChunkSize(Stage& st);

// A read that ended the stream (0) or failed (negative): inside a framed body (a length still
// to come, or chunks) the body is cut short, and so it is after any failure.
void NoteStreamEnd(Conn& c, const BaseStageData& d, int r) {
    if (r < 0 || d.body_limit > 0 || c.Has(ConnFlags::ChunkedIn)) c.Set(ConnFlags::BodyBroken);
}

// Bytes available in the input buffer after making sure some are there; 0 when there is no
// more input (end of body, end of stream), negative on a read failure.
int Fill(Stage& st) {
    Conn& c = *st.owner;
    BaseStageData& d = D(st);
    if (d.body_limit == 0) {
        if (!c.Has(ConnFlags::ChunkedIn)) {
            c.Set(ConnFlags::BodyDone);
            return 0;
        }
        if (c.Has(ConnFlags::BodyBroken)) return 0; // no more chunks follow a broken one
        if (NextChunkSize(st) == 0) return 0;
    }
    if (d.in_pos < d.in_fill) return d.in_fill - d.in_pos;
    if (d.out_fill > 0) BaseFlush(st);
    d.in_fill = d.in_pos = 0;
    if (!c.ops || !c.ops->read) return -1;
    for (;;) {
        int r = c.ops->read(c, d.in, kBaseInSize);
        if (r <= 0) {
            NoteStreamEnd(c, d, r);
            return r;
        }
        char partner = d.partner;
        d.partner = 0;
        d.in_fill = r;
        if (partner == 0 || d.in[0] != partner) return r;
        d.in_pos = 1;
        if (r > 1) return r - 1;
        d.in_fill = d.in_pos = 0;
    }
}

// How much of the buffered input the body limit lets out now.
int Available(BaseStageData& d, int n, int avail) {
    int k = std::min(n, avail);
    if (d.body_limit > 0 && d.body_limit < k) k = static_cast<int>(d.body_limit);
    return k;
}

// A read larger than the input buffer, with nothing buffered and inside the body, goes
// straight into the caller's buffer: a plain relay then moves its blocks in one receive.
int DirectRead(Stage& st, char* dst, int n) {
    Conn& c = *st.owner;
    BaseStageData& d = D(st);
    if (d.out_fill > 0) BaseFlush(st);
    if (!c.ops || !c.ops->read) return -1;
    if (d.body_limit > 0 && d.body_limit < n) n = static_cast<int>(d.body_limit);
    int r = c.ops->read(c, dst, n);
    if (r <= 0) NoteStreamEnd(c, d, r);
    if (r > 0 && d.body_limit > 0) d.body_limit -= r;
    return r;
}

int BaseRead(Stage& st, char* dst, int n) {
    if (n <= 0) return 0;
    BaseStageData& d0 = D(st);
    if (dst && n > kBaseInSize && d0.in_pos >= d0.in_fill && d0.body_limit != 0 && !d0.partner)
        return DirectRead(st, dst, n);
    int avail = Fill(st);
    if (avail <= 0) return avail;
    BaseStageData& d = D(st);
    int k = Available(d, n, avail);
    if (dst) std::memcpy(dst, d.in + d.in_pos, k);
    d.in_pos += k;
    if (d.body_limit > 0) d.body_limit -= k;
    return k;
}

int BasePeek(Stage& st, char* dst, int n) {
    if (n <= 0) return 0;
    int avail = Fill(st);
    if (avail <= 0) return avail;
    BaseStageData& d = D(st);
    int k = Available(d, n, avail);
    std::memcpy(dst, d.in + d.in_pos, k);
    return k;
}

// Reads a chunk size line into line (kChunkLineSize bytes). One longer than that (long
// extensions) keeps its start, with its end put after it, and the rest is dropped. Length.
int ReadSizeLine(Conn& c, char* line) {
    int len = ReadLine(c, line, kChunkLineSize);
    if (len < kChunkLineSize - 2 || (line[len - 2] == '\r' && line[len - 1] == '\n')) return len;
    char rest[kChunkLineSize];
    int n;
    do
        n = ReadLine(c, rest, kChunkLineSize);
    while (n == kChunkLineSize - 2 && !(rest[n - 2] == '\r' && rest[n - 1] == '\n'));
    if (n < 2 || rest[n - 1] != '\n') return len; // the stream ended inside the line
    line[len - 2] = '\r';
    line[len - 1] = '\n';
    return len;
}

// Reads the next chunk size line with the base stage as the chain's head and sets the body
// limit to the size. The data of a chunk must end with its own line end. At the last chunk the
// trailer is read and dropped, BodyDone is set and ChunkedIn cleared. A missing or malformed
// line sets RecvFailed and BodyBroken and gives 0: the body ends there, cut short.
int64_t NextChunkSize(Stage& st) {
    Conn& c = *st.owner;
    BaseStageData& d = D(st);
    Stage* head = c.chain;
    c.chain = &st;
    d.body_limit = kBodyUnlimited;

    char line[kChunkLineSize];
    bool ok = true;
    if (d.chunk_data) {
        d.chunk_data = false;
        ok = ReadLine(c, line, kChunkLineSize) == 2 && line[0] == '\r';
    }
    int64_t size = 0;
    if (!ok || !ParseChunkSize(line, ReadSizeLine(c, line), &size)) {
        size = 0;
        c.Set(ConnFlags::RecvFailed | ConnFlags::BodyBroken);
    } else if (size > 0) {
        d.chunk_data = true;
    } else {
        // The trailer, up to its empty line; a stream that ends first leaves the body cut short.
        c.Clear(ConnFlags::ChunkedIn);
        char trailer[kChunkLineSize];
        int n;
        while ((n = ReadLine(c, trailer, kChunkLineSize)) > 2) {
        }
        if (n != 2 || trailer[0] != '\r') c.Set(ConnFlags::BodyBroken);
        c.Set(ConnFlags::BodyDone);
    }
    c.chain = head;
    d.body_limit = size;
    return size;
}

int BaseWrite(Stage& st, const char* data, int n) {
    if (n <= 0) return 0;
    BaseStageData& d = D(st);
    d.written += n;
    if (n + d.out_fill > kBaseOutSize && BaseFlush(st) < 0) return -1;
    if (n > kBaseOutSize) return Send(st, data, n) < 0 ? -1 : n;
    std::memcpy(d.out + d.out_fill, data, n);
    d.out_fill += n;
    return n;
}

int BaseEnd(Stage& st) {
    Conn& c = *st.owner;
    BaseStageData& d = D(st);
    if (d.body_limit > 0 && !c.Has(ConnFlags::ChunkedIn) && d.in_fill - d.in_pos >= d.body_limit) {
        d.in_pos += static_cast<int>(d.body_limit);
        d.body_limit = 0;
        c.Set(ConnFlags::BodyDone);
    }
    int r = 0;
    if (c.Has(ConnFlags::ChunkedOut)) {
        // Whatever is still buffered belongs before the last chunk.
        r = BaseFlush(st);
        if (r >= 0) r = Send(st, nullptr, 0);
        c.Clear(ConnFlags::ChunkedOut);
    }
    d.chunk_out = 0;
    d.chunk_data = false;
    d.body_limit = kBodyUnlimited;
    return r;
}

int BaseClose(Stage& st) {
    Conn& c = *st.owner;
    BaseStageData& d = D(st);
    BaseFlush(st);
    BaseEnd(st);
    // Unread input means the connection is out of step with its messages: never reuse it.
    bool in_step = d.in_pos >= d.in_fill;
    d.in_fill = d.in_pos = d.out_fill = 0;
    if (in_step && TransportHooks().pool_store && TransportHooks().pool_store(c)) return 1;
    if (!c.ops || !c.ops->close) return 0;
    return c.ops->close(c);
}

} // namespace

bool InputInHand(const Conn& conn) {
    for (const Stage* st = conn.chain; st; st = st->next) {
        if (st->peek_held > 0) return true;
        if (st->kind == StageKind::BaseStage) {
            const auto& d = static_cast<const BaseStageData&>(*st->data);
            if (d.in_pos < d.in_fill) return true;
        }
    }
    return false;
}

std::string_view HeldInput(const Conn& conn) {
    if (!conn.base || !conn.base->data) return {};
    const BaseStageData& d = D(*conn.base);
    if (d.in_fill <= d.in_pos) return {};
    return std::string_view(d.in + d.in_pos, static_cast<size_t>(d.in_fill - d.in_pos));
}

void DropHeldInput(Conn& conn) {
    if (conn.base && conn.base->data) D(*conn.base).in_pos = D(*conn.base).in_fill = 0;
}

void SkipPartnerIfNext(Conn& conn, char partner) {
    if (conn.base) D(*conn.base).partner = partner;
}

char TakePartner(Conn& conn) {
    if (!conn.base || !conn.base->data) return 0;
    const char partner = D(*conn.base).partner;
    D(*conn.base).partner = 0;
    return partner;
}

int64_t BytesWritten(const Conn& conn) {
    return conn.base ? D(*conn.base).written : 0;
}

Stage* AddBaseStage(Conn& conn) {
    if (conn.base) return conn.base;
    auto data = std::unique_ptr<BaseStageData>(new (std::nothrow) BaseStageData);
    if (!data) return nullptr;
    Stage* st = NewStage(conn, StageKind::BaseStage, std::move(data));
    if (!st) return nullptr;
    st->read = BaseRead;
    st->peek = BasePeek;
    st->write = BaseWrite;
    st->flush = BaseFlush;
    st->end = BaseEnd;
    st->close = BaseClose;
    conn.base = st;
    if (!conn.chain) conn.chain = st;
    return st;
}

int ParseChunkSize(const char* line, int len, int64_t* size) {
    if (len < 3 || line[len - 2] != '\r' || line[len - 1] != '\n') return 0; // none, or cut
    const char* p = line;
    const char* end = line + len - 2;
    while (p + 1 < end && p[0] == '0' && HexDigit(static_cast<unsigned char>(p[1])) >= 0)
        ++p; // leading zeros do not count against the digits
    int64_t v = 0;
    int digits = 0;
    for (int h; p < end && (h = HexDigit(static_cast<unsigned char>(*p))) >= 0; ++p) {
        if (++digits > kChunkSizeDigits) return 0;
        v = v * 16 + h;
    }
    if (digits == 0) return 0;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (p < end && *p != ';') return 0; // "0x3", "1_0": other readers would see other sizes
    for (; p < end; ++p) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if ((ch < ' ' && ch != '\t') || ch == 0x7F) return 0;
    }
    *size = v;
    return 1;
}

void SetBodyLimit(Stage* chain, int64_t value) {
    if (Stage* st = FindStage(chain, StageKind::BaseStage)) D(*st).body_limit = value;
}

int ReadExact(Conn& conn, char* buf, int n) {
    int got = 0;
    while (got < n) {
        int r = ChainRead(conn, buf + got, n - got);
        if (r <= 0) break;
        got += r;
    }
    return got;
}

int CopyExact(Conn& src, Conn& dst, int n) {
    if (n < 0 || n > kLineBufSize || !src.line_buf) return 0;
    if (ReadExact(src, src.line_buf, n) != n) return 0;
    int w = 0;
    while (w < n) {
        int r = ChainWrite(dst, src.line_buf + w, n - w);
        if (r <= 0) return 0;
        w += r;
    }
    return n;
}

} // namespace sievo
