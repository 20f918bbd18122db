#pragma once
// A Conn whose ConnOps read from a script of pieces and record what is written, so that
// the real stage chain and readers run over input split exactly where a test wants.

#include "core/conn.h"
#include "transport/base_stage.h"
#include "transport/stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace sievo::test {

struct ScriptConn : Conn {
    std::vector<std::string> pieces; // what successive reads deliver; then the stream ends
    size_t next = 0;
    size_t offset = 0; // into pieces[next]
    int read_calls = 0;
    int fail_after = -1; // reads that succeed before every read fails (-1: never)
    std::string written;
    std::vector<int> writes; // size of every write the ops saw
    int write_limit = 0;     // > 0: a write takes at most this many bytes
    bool write_fails = false;
    int closes = 0;
    int sock = 3;

    ScriptConn() {
        socket = &sock;
        ops = &kOps;
        EXPECT_TRUE(AddBaseStage(*this));
    }
    explicit ScriptConn(std::vector<std::string> p) : ScriptConn() { pieces = std::move(p); }

    // All of text, cut into pieces of n bytes.
    void Feed(const std::string& text, size_t n) {
        for (size_t i = 0; i < text.size(); i += n)
            pieces.push_back(text.substr(i, n));
    }
    // text split once at k.
    void FeedSplit(const std::string& text, size_t k) {
        if (k > 0) pieces.push_back(text.substr(0, k));
        if (k < text.size()) pieces.push_back(text.substr(k));
    }
    // The bytes the script still holds (never asked for by a read).
    std::string Unread() const {
        std::string s;
        for (size_t i = next; i < pieces.size(); ++i)
            s += i == next ? pieces[i].substr(offset) : pieces[i];
        return s;
    }

    static ScriptConn& Of(Conn& c) { return static_cast<ScriptConn&>(c); }

    static int Read(Conn& c, char* buf, int size) {
        ScriptConn& s = Of(c);
        ++s.read_calls;
        if (s.fail_after >= 0 && s.read_calls > s.fail_after) return -1;
        while (s.next < s.pieces.size() && s.offset >= s.pieces[s.next].size()) {
            ++s.next;
            s.offset = 0;
        }
        if (s.next >= s.pieces.size()) return 0;
        const std::string& p = s.pieces[s.next];
        int n = static_cast<int>(std::min<size_t>(size, p.size() - s.offset));
        std::memcpy(buf, p.data() + s.offset, n);
        s.offset += n;
        return n;
    }
    static int Write(Conn& c, const char* data, int len) {
        ScriptConn& s = Of(c);
        if (s.write_fails) return -1;
        int n = s.write_limit > 0 ? std::min(len, s.write_limit) : len;
        s.written.append(data, n);
        s.writes.push_back(n);
        return n;
    }
    static int Close(Conn& c) {
        ++Of(c).closes;
        *c.socket = kNoSocket;
        return 0;
    }
    static inline const ConnOps kOps = {nullptr, nullptr, Read, Write, Close};
};

// Runs check(conn) on a fresh conn for every way of cutting text: once at each offset k, and
// in pieces of k + 1 bytes (a trace names the cut).
template <class F> void ForEverySplit(const std::string& text, F&& check) {
    for (size_t k = 0; k <= text.size(); ++k) {
        for (int piece : {0, 1}) {
            ScriptConn c;
            if (piece)
                c.Feed(text, k + 1);
            else
                c.FeedSplit(text, k);
            SCOPED_TRACE(testing::Message() << (piece ? "pieces of " : "split at ") << k);
            check(c);
        }
    }
}

// Everything the conn's chain delivers, read in steps of n bytes.
inline std::string ReadAll(Conn& c, int n = 4096) {
    std::string out;
    std::vector<char> buf(n);
    for (;;) {
        int r = ChainRead(c, buf.data(), n);
        if (r <= 0) return out;
        out.append(buf.data(), r);
    }
}

} // namespace sievo::test
