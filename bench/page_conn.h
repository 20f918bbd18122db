#pragma once
// A Conn for the page benchmarks: serves one text in reads of at most `step` bytes and counts
// what is written to it.

#include "core/conn.h"
#include "transport/base_stage.h"
#include "transport/stage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace sievo {

struct PageConn : Conn {
    const std::string* text = nullptr;
    size_t pos = 0;
    size_t step;
    size_t written = 0;
    // Polls readable as a socket does that holds the rest of the page: the whole page is at
    // hand, as from a fast server.
    int sock = open("/dev/zero", O_RDONLY | O_CLOEXEC);

    explicit PageConn(size_t read_step, int kind = 0) : step(read_step) {
        socket = &sock;
        ops = &kOps;
        (void)AddBaseStage(*this); // setup
        if (kind) content_kind = kind;
    }
    ~PageConn() {
        if (sock >= 0) close(sock);
    }
    PageConn(const PageConn&) = delete;
    PageConn& operator=(const PageConn&) = delete;

    static int Read(Conn& c, char* buf, int size) {
        auto& m = static_cast<PageConn&>(c);
        size_t n = std::min({static_cast<size_t>(size), m.step, m.text->size() - m.pos});
        std::memcpy(buf, m.text->data() + m.pos, n);
        m.pos += n;
        return static_cast<int>(n);
    }
    static int Write(Conn& c, const char*, int len) {
        static_cast<PageConn&>(c).written += static_cast<size_t>(len);
        return len;
    }
    static inline const ConnOps kOps = {nullptr, nullptr, Read, Write, nullptr};
};

} // namespace sievo
