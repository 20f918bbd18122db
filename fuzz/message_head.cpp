// Feeds one input as a connection's stream: a header block, then a chunked body. The first
// byte chooses the size of the pieces the stream arrives in.

#include "core/conn.h"
#include "core/header_list.h"
#include "transport/base_stage.h"
#include "transport/header_read.h"
#include "transport/stage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using namespace sievo;

struct FuzzConn : Conn {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    size_t step = 1;
    int sock = 3;

    FuzzConn() {
        socket = &sock;
        ops = &kOps;
        (void)AddBaseStage(*this); // setup
    }
    static int Read(Conn& c, char* buf, int n) {
        auto& f = static_cast<FuzzConn&>(c);
        size_t k = std::min({static_cast<size_t>(n), f.step, f.size - f.pos});
        std::memcpy(buf, f.data + f.pos, k);
        f.pos += k;
        return static_cast<int>(k);
    }
    static int Write(Conn&, const char*, int len) { return len; }
    static int Close(Conn&) { return 0; }
    static inline const ConnOps kOps = {nullptr, nullptr, Read, Write, Close};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    FuzzConn c;
    c.step = data[0] % 64 + 1;
    c.data = data + 1;
    c.size = size - 1;
    (void)ReadHeaderBlock(c); // fuzzed
    c.Set(ConnFlags::ChunkedIn);
    SetBodyLimit(c.chain, 0);
    char buf[700];
    while (ChainRead(c, buf, sizeof buf) > 0) {
    }
    return 0;
}
