// Throughput of the base stage and the header reader over an in-memory connection.

#include "core/conn.h"
#include "core/header_list.h"
#include "transport/base_stage.h"
#include "transport/header_read.h"
#include "transport/stage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace sievo;

// Serves one text in reads of at most `step` bytes and drops what is written.
struct MemConn : Conn {
    std::string text;
    size_t pos = 0;
    // Upper bound of one read, whatever room the caller offers.
    size_t step = 4096;
    size_t written = 0;
    int sock = 3;

    // The benchmarks build a MemConn in every iteration, so this setup is part of their time.
    MemConn() {
        socket = &sock;
        ops = &kOps;
        (void)AddBaseStage(*this); // setup
    }
    static int Read(Conn& c, char* buf, int size) {
        auto& m = static_cast<MemConn&>(c);
        // With a large enough buffer, a text of 10000 bytes comes as 4096, 4096 and 1808 bytes,
        // and then 0, which marks the end of input.
        size_t n = std::min({static_cast<size_t>(size), m.step, m.text.size() - m.pos});
        std::memcpy(buf, m.text.data() + m.pos, n);
        m.pos += n;
        return static_cast<int>(n);
    }
    static int Write(Conn& c, const char*, int len) {
        static_cast<MemConn&>(c).written += len;
        return len;
    }
    static int Close(Conn&) { return 0; }
    static inline const ConnOps kOps = {nullptr, nullptr, Read, Write, Close};
};

// Builds the wire form of a chunked body. chunk must not be zero, or the loop never ends, and a
// total that is no multiple of it is rounded up. For 1 MiB in chunks of 512, each of the 2048
// chunks takes 519 bytes: "200", 512 of data and two line ends. The last chunk adds 5.
std::string ChunkedBody(size_t total, size_t chunk) {
    std::string s;
    std::string data(chunk, 'x');
    char line[32];
    for (size_t done = 0; done < total; done += chunk) {
        std::snprintf(line, sizeof line, "%zx\r\n", chunk);
        s += line;
        s += data;
        s += "\r\n";
    }
    return s + "0\r\n\r\n";
}

void BM_ChunkDecode(benchmark::State& state) {
    const std::string wire = ChunkedBody(1 << 20, static_cast<size_t>(state.range(0)));
    char buf[2048];
    for (auto _ : state) {
        MemConn c;
        // Copies the whole wire text, inside the timed loop.
        c.text = wire;
        c.Set(ConnFlags::ChunkedIn);
        SetBodyLimit(c.chain, 0);
        while (ChainRead(c, buf, sizeof buf) > 0) {
        }
        benchmark::DoNotOptimize(c.flags);
    }
    // Counts decoded bytes, without the chunk framing.
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_ChunkDecode)->Arg(512)->Arg(8192);

void BM_ChunkEncode(benchmark::State& state) {
    const std::string block(static_cast<size_t>(state.range(0)), 'y');
    // 65536 writes of 16 bytes or 512 of 2048: both sizes divide 1 MiB evenly, so the rows carry
    // the same payload and differ in the cost per write.
    const int writes = (1 << 20) / static_cast<int>(block.size());
    for (auto _ : state) {
        MemConn c;
        c.Set(ConnFlags::ChunkedOut);
        for (int i = 0; i < writes; ++i)
            (void)ChainWrite(c, block.data(), static_cast<int>(block.size())); // timed
        (void)ChainFlush(c);                                                   // timed
        (void)ChainEnd(c);                                                     // timed
        benchmark::DoNotOptimize(c.written);
    }
    state.SetBytesProcessed(state.iterations() * writes * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_ChunkEncode)->Arg(16)->Arg(2048);

void BM_ReadHeaderBlock(benchmark::State& state) {
    // Ends with the empty line that closes a header block, and is shorter than `step`, so
    // MemConn's own limit does not split it.
    const std::string head =
        "Date: Fri, 18 Dec 2026 09:53:39 GMT\r\nServer: nginx\r\nContent-Type: text/html; charset=utf-8\r\n"
        "Content-Length: 12345\r\nConnection: keep-alive\r\nCache-Control: max-age=600\r\n"
        "Last-Modified: Thu, 17 Dec 2026 10:00:00 GMT\r\nETag: \"5f3a-1b2c\"\r\nAccept-Ranges: bytes\r\n"
        "Vary: Accept-Encoding\r\nSet-Cookie: session=0123456789abcdef; Path=/; HttpOnly\r\n"
        "X-Frame-Options: SAMEORIGIN\r\n\r\n";
    for (auto _ : state) {
        MemConn c;
        c.text = head;
        benchmark::DoNotOptimize(ReadHeaderBlock(c));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(head.size()));
}
BENCHMARK(BM_ReadHeaderBlock);

} // namespace

BENCHMARK_MAIN();
