// A page that the server sends in pieces with pauses, through the running program with its web
// filters on: each piece reaches the browser before the server sends the next, whatever the
// framing of the body (a length, the end of the connection, chunks, gzip in chunks) and the
// size of the pieces. The server waits for the browser's side to have each piece; a piece that
// does not come within a generous time is the failure.

#include "support/deflate.h"
#include "support/free_port.h"
#include "support/origin_server.h"
#include "support/proxy_process.h"
#include "support/raw_http.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sievo {
namespace {

using test::ProxyProcess;
using test::RawConn;

constexpr int kPieces = 5;
constexpr int kPauseMs = 300;
// How long the server waits for the browser to have a piece: far beyond any pause.
constexpr int kPieceWaitMs = 10000;

const std::string kTop = "<!-- filtered -->";
const std::string kBottom = "<!-- end -->";

std::string Config() {
    return "[Global]\nEnable = TRUE\nFilterHTML = TRUE\n\n[Patterns]\n"
           "Name = \"Top\"\nActive = TRUE\nMatch = \"<start>\"\nReplace = \"" +
           kTop +
           "\"\n\n"
           "Name = \"Blink\"\nActive = TRUE\nMatch = \"<blink>\"\nReplace = \"<b>\"\n\n"
           "Name = \"Images\"\nActive = TRUE\nBounds = \"<img*>\"\nLimit = 8192\n"
           "Match = \"<img*src=\\1>\"\nReplace = \"<img src=blocked:\\1>\"\n\n"
           "Name = \"Scripts\"\nActive = TRUE\nLimit = 8192\nMatch = \"<script*</script>\"\n\n"
           "Name = \"Bottom\"\nActive = TRUE\nMatch = \"<end>\"\nReplace = \"" +
           kBottom + "\"\n\n";
}

// Piece i of the page, exactly size bytes, with text for the filters when it has room.
std::string Piece(int i, size_t size) {
    std::string p = "<p><blink>" + std::to_string(i) + "</blink> ";
    const std::string unit = "<img src=a.png alt=x> some more text ";
    while (p.size() + unit.size() + 5 <= size)
        p += unit;
    p.append(size - 5 - p.size(), 'x');
    return p + "</p>\n";
}

std::string Filtered(std::string s) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"<blink>", "<b>"},
                                   {"<img src=a.png", "<img src=blocked:a.png"}})
        for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
            s.replace(at, from.size(), to);
    return s;
}

enum class Framing { Length, Close, Chunked, Gzip };

std::string Chunk(const std::string& data) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

// The browser's side tells the server how many pieces it has.
class Progress {
public:
    void Saw(int n) {
        std::lock_guard<std::mutex> g(mu_);
        seen_ = n;
        cv_.notify_all();
    }
    bool WaitFor(int n) {
        std::unique_lock<std::mutex> g(mu_);
        return cv_.wait_for(g, std::chrono::milliseconds(kPieceWaitMs), [&] { return seen_ >= n; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int seen_ = 0;
};

// The reply the browser's side reads, its body taken out of chunks as they arrive (a chunk's
// data may come before the line end that closes it).
struct ReplyStream {
    std::string raw, body;
    size_t at = 0;
    size_t left = 0; // of the current chunk's data
    bool head = false, chunked = false, line_end = false, ended = false;

    void Add(const char* data, size_t n) {
        raw.append(data, n);
        if (!head) {
            const size_t e = raw.find("\r\n\r\n");
            if (e == std::string::npos) return;
            head = true;
            at = e + 4;
            std::string h = raw.substr(0, at);
            for (char& c : h)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            chunked = h.find("transfer-encoding: chunked") != std::string::npos;
        }
        if (!chunked) {
            body += raw.substr(at);
            at = raw.size();
            return;
        }
        for (;;) {
            if (left > 0) {
                const size_t take = std::min(left, raw.size() - at);
                body += raw.substr(at, take);
                at += take;
                left -= take;
                if (left > 0) return;
                line_end = true;
            }
            if (line_end) {
                if (raw.size() < at + 2) return;
                at += 2;
                line_end = false;
            }
            const size_t nl = raw.find("\r\n", at);
            if (nl == std::string::npos) return;
            left = std::strtoul(raw.c_str() + at, nullptr, 16);
            at = nl + 2;
            if (left == 0) {
                ended = true;
                return;
            }
        }
    }
};

TEST(WebFilterPieces, EachPieceReachesTheBrowserBeforeTheServerSendsTheNext) {
    ProxyProcess proxy(Config());
    ASSERT_TRUE(proxy.ready()) << proxy.Output();
    const struct {
        const char* what;
        Framing framing;
    } framings[] = {{"with a length", Framing::Length},
                    {"ended by the close", Framing::Close},
                    {"chunked", Framing::Chunked},
                    {"gzip in chunks", Framing::Gzip}};
    for (size_t size : {size_t(40), size_t(9000)}) {
        for (const auto& f : framings) {
            SCOPED_TRACE(testing::Message() << "pieces of " << size << " bytes, " << f.what);
            std::vector<std::string> pieces;
            std::vector<std::string> want{kTop}; // what the browser has once it has each piece
            for (int i = 0; i < kPieces; ++i) {
                pieces.push_back(Piece(i, size));
                want.push_back(want.back() + Filtered(pieces.back()));
            }
            const std::string whole = want.back() + kBottom;

            Progress progress;
            std::atomic<int> late{-1}; // the first piece the browser did not get in time
            test::OriginServer origin([&](RawConn& c) {
                test::RawMessage m;
                if (!c.ReadRequest(&m)) return;
                std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
                size_t length = 0;
                for (const std::string& p : pieces)
                    length += p.size();
                const std::vector<std::string> zipped = test::CompressPieces(pieces, 31);
                switch (f.framing) {
                case Framing::Length:
                    head += "Content-Length: " + std::to_string(length) + "\r\n";
                    break;
                case Framing::Close:
                    head += "Connection: close\r\n";
                    break;
                case Framing::Gzip:
                    head += "Content-Encoding: gzip\r\n";
                    [[fallthrough]];
                case Framing::Chunked:
                    head += "Transfer-Encoding: chunked\r\n";
                    break;
                }
                if (!c.Send(head + "\r\n")) return;
                for (int i = 0; i < kPieces; ++i) {
                    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
                    const std::string& p = f.framing == Framing::Gzip ? zipped[size_t(i)] : pieces[size_t(i)];
                    const bool chunked = f.framing == Framing::Chunked || f.framing == Framing::Gzip;
                    if (!c.Send(chunked ? Chunk(p) : p)) return;
                    if (late < 0 && !progress.WaitFor(i + 1)) late = i;
                }
                if (f.framing == Framing::Gzip) (void)c.Send(Chunk(zipped.back())); // checked
                if (f.framing == Framing::Gzip || f.framing == Framing::Chunked)
                    (void)c.Send("0\r\n\r\n"); // checked
            });

            RawConn browser(test::ConnectLoopback(proxy.port()));
            const std::string host = "127.0.0.1:" + std::to_string(origin.port());
            ASSERT_TRUE(
                browser.Send("GET http://" + host + "/page.html HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
            ReplyStream reply;
            int seen = 0;
            while (!reply.ended && reply.body.size() < whole.size()) {
                pollfd p{browser.fd(), POLLIN, 0};
                if (poll(&p, 1, 3 * kPieceWaitMs) <= 0) break;
                char buf[65536];
                const ssize_t n = recv(browser.fd(), buf, sizeof buf, 0);
                if (n <= 0) break;
                reply.Add(buf, size_t(n));
                while (seen < kPieces && reply.body.size() >= want[size_t(seen) + 1].size())
                    ++seen;
                progress.Saw(seen);
            }
            EXPECT_EQ(late.load(), -1) << "the browser had " << reply.body.size() << " bytes";
            EXPECT_EQ(reply.body, whole);
        }
    }
    EXPECT_TRUE(proxy.StoppedCleanly());
}

} // namespace
} // namespace sievo
