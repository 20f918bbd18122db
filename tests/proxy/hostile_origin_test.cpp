// Replies from an origin that breaks its own framing, over real sockets: a body that did not
// arrive whole never reaches the browser as a whole one, and the server connection is never
// reused after it.

#include "core/app_state.h"
#include "core/settings_flags.h"
#include "proxy/pool.h"
#include "proxy/proxy_hooks.h"
#include "proxy/request_body.h"
#include "support/deflate.h"
#include "support/log_capture.h"
#include "support/marker_filter.h"
#include "support/origin_server.h"
#include "support/proxy_in_process.h"
#include "support/raw_http.h"
#include "transport/content_inflate.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <thread>

namespace sievo {
namespace {

using test::LogCapture;
using test::OriginServer;
using test::ProxyGet;
using test::RawConn;
using test::RawMessage;

constexpr int kCloseWaitMs = 10000;
constexpr int kKeptWatchMs = 300;

std::string Page(size_t n) {
    std::string s = "<html><body>";
    while (s.size() < n)
        s += "<p>line " + std::to_string(s.size()) + "</p>\n";
    return s;
}

std::string Gzip(const std::string& text) {
    return test::Compress(text, 31);
}

// How the origin ends its connection after the reply bytes.
enum class End { Close, Reset };

OriginServer::Handler ReplyThenEnd(std::string reply, End end) {
    return [reply, end](RawConn& c) {
        RawMessage m;
        if (!c.ReadRequest(&m)) return;
        c.Send(reply);
        if (end == End::Reset) c.ResetOnClose();
    };
}

class HostileOrigin : public ::testing::Test {
protected:
    void SetUp() override {
        SettingsFlags = kSfEnable | kSfFilterHTML; // pages go through the (stand-in) filters
        gApp.ClientTimeout = 10;
        saved_ = gProxyHooks;
        gProxyHooks.FilterPage = test::MarkerFilter<>;
        gProxyHooks.SetupDecoding = SetupDecoding;
        gProxyHooks.DecodeTransfer = [](Conn& remote) { return AddInflateStage(remote) ? 1 : 0; };
    }
    void TearDown() override {
        proxy.reset();
        gProxyHooks = saved_;
        SettingsFlags = 0;
    }
    // One exchange on a new browser connection; *closed tells whether the proxy closed it.
    RawMessage Exchange(const std::string& request, bool* closed) {
        auto b = proxy->Browser();
        EXPECT_TRUE(b->Send(request));
        RawMessage m;
        b->ReadResponse(&m);
        *closed = b->WaitClosed(*closed ? kCloseWaitMs : kKeptWatchMs);
        return m;
    }

    LogCapture log;
    std::unique_ptr<test::InProcessProxy> proxy = std::make_unique<test::InProcessProxy>();

private:
    ProxyHooks saved_;
};

struct CutCase {
    const char* name;
    std::string reply;
    End end;
    std::string body; // what the browser sees of the body (a prefix of it when reset)
    bool whole;       // the body is whole: it ends by its framing and the connection is kept
};

TEST_F(HostileOrigin, ABodyThatDidNotArriveWholeNeverLooksWhole) {
    const std::string page = Page(10000);
    const std::string gz = Gzip(page);
    std::string bad_crc = gz;
    bad_crc[bad_crc.size() - 8] ^= 0x01;
    const std::string html = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
    const std::string gzip_html = html + "Content-Encoding: gzip\r\n";
    const std::string len = "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n";
    const CutCase cases[] = {
        {"filtered page, whole", html + len + page, End::Close, page, true},
        {"filtered page, server closes half way", html + len + page.substr(0, 5000), End::Close,
         page.substr(0, 5000), false},
        {"filtered chunked page, cut inside a chunk",
         html + "Transfer-Encoding: chunked\r\n\r\n2710\r\n" + page.substr(0, 5000), End::Close,
         page.substr(0, 5000), false},
        {"gzip page, whole", gzip_html + "Content-Length: " + std::to_string(gz.size()) + "\r\n\r\n" + gz,
         End::Close, page, true},
        {"gzip page truncated, ends with the connection",
         "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n\r\n" +
             gz.substr(0, gz.size() / 2),
         End::Close, "", false},
        {"gzip page with a wrong CRC",
         gzip_html + "Content-Length: " + std::to_string(bad_crc.size()) + "\r\n\r\n" + bad_crc, End::Close,
         page, false},
        {"gzip page without its trailer",
         gzip_html + "Content-Length: " + std::to_string(gz.size() - 8) + "\r\n\r\n" +
             gz.substr(0, gz.size() - 8),
         End::Close, page, false},
        {"body until close, clean close", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + page,
         End::Close, page, true},
        {"body until close, ended by a reset", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + page,
         End::Reset, "", false},
        {"filtered page until close, ended by a reset",
         "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + page, End::Reset, "", false},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        OriginServer origin(ReplyThenEnd(c.reply, c.end));
        const int id = gCounters.RequestCounter.load() + 1;
        bool closed = !c.whole;
        RawMessage m = Exchange(ProxyGet(origin.port(), "/page.html"), &closed);
        EXPECT_EQ(m.Status(), 200) << m.head;
        // Bodies are long: only their sizes are shown.
        if (c.whole || !c.body.empty())
            EXPECT_TRUE(m.body == c.body) << m.body.size() << " bytes, not " << c.body.size() << "\n"
                                          << m.head;
        else
            EXPECT_EQ(page.compare(0, m.body.size(), m.body), 0) << m.body.size() << " bytes\n" << m.head;
        // A cut body reaches the browser without its last chunk, or short of its length.
        EXPECT_EQ(m.complete, c.whole) << m.head;
        EXPECT_EQ(closed, !c.whole);
        EXPECT_EQ(log.Has("R** " + std::to_string(id) + " Reply body cut short **"), !c.whole);
        EXPECT_TRUE(test::InProcessProxy::WaitIdle());
        PoolCloseAll();
    }
}

// A body in one chunk and the last chunk.
std::string OneChunk(const std::string& data) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n0\r\n\r\n";
}

struct FramingCase {
    const char* name;
    std::string reply; // the whole reply; the origin keeps its connection open after it
    int status;
    std::string body;
    bool whole;             // complete by its framing, both connections kept
    std::string head_lacks; // a header name the browser's head must not hold ("" for none)
};

TEST_F(HostileOrigin, AReplyHeadHasOneMeaningOrIsRefused) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
    const std::string text = Page(3000);
    const FramingCase cases[] = {
        {"two different lengths", ok + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", 502, "", false,
         ""},
        {"a list of different lengths", ok + "Content-Length: 5, 6\r\n\r\nhello!", 502, "", false, ""},
        {"the same length twice", ok + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", 200, "hello",
         true, ""},
        {"chunked with a trailing blank", ok + "Transfer-Encoding: chunked \t\r\n\r\n" + OneChunk("hello"),
         200, "hello", true, ""},
        {"gzip, chunked", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n" + OneChunk(Gzip(text)), 200, text,
         true, ""},
        {"gzip, chunked under a gzip content coding",
         ok + "Content-Encoding: gzip\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" +
             OneChunk(Gzip(Gzip(text))),
         200, Gzip(text), true, ""},
        {"a filtered page under both codings",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\nTransfer-Encoding: gzip, "
         "chunked\r\n\r\n" +
             OneChunk(Gzip(Gzip(text))),
         200, text, true, "Content-Encoding"},
        {"chunked beside a length",
         ok + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n" + OneChunk("hello"), 200, "hello",
         true, "Content-Length"},
        {"chunked beside a zero length",
         ok + "Transfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n" + OneChunk("hello"), 200, "hello",
         true, "Content-Length"},
        {"blank before the colon of Transfer-Encoding",
         ok + "Transfer-Encoding : chunked\r\n\r\n" + OneChunk("hello"), 200, "hello", true, ""},
        {"blank before the colon of Content-Length", ok + "Content-Length : 5\r\n\r\nhello", 200, "hello",
         true, ""},
        {"chunk size 0x3", ok + "Transfer-Encoding: chunked\r\n\r\n0x3\r\nabc\r\n0\r\n\r\n", 200, "", false,
         ""},
        {"chunk size 1_0",
         ok + "Transfer-Encoding: chunked\r\n\r\n1_0\r\n" + std::string(16, 'x') + "\r\n0\r\n\r\n", 200, "",
         false, ""},
        {"chunked before another coding", ok + "Transfer-Encoding: chunked, gzip\r\n\r\n" + OneChunk("hello"),
         502, "", false, ""},
        {"a coding that cannot be undone", ok + "Transfer-Encoding: br, chunked\r\n\r\n" + OneChunk("hello"),
         502, "", false, ""},
        {"304 with a length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\n", 304, "", true, ""},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        OriginServer origin(test::ReplyAlways(c.reply));
        bool closed = !c.whole;
        RawMessage m = Exchange(ProxyGet(origin.port(), "/page.txt"), &closed);
        EXPECT_EQ(m.Status(), c.status) << m.head;
        if (c.status == 200) {
            EXPECT_TRUE(m.body == c.body) << m.body.size() << " bytes, not " << c.body.size();
            EXPECT_EQ(m.complete, c.whole) << m.head;
            EXPECT_LE(m.HeaderCount("Content-Length") + m.HeaderCount("Transfer-Encoding"), 1) << m.head;
        }
        if (c.status == 502) {
            EXPECT_NE(m.body.find("Reply framing refused"), std::string::npos);
        }
        if (!c.head_lacks.empty()) {
            EXPECT_FALSE(m.Has(c.head_lacks)) << m.head;
        }
        EXPECT_EQ(closed, !c.whole);
        // A whole reply leaves its server connection for the next request; any other does not.
        EXPECT_TRUE(test::InProcessProxy::WaitIdle());
        EXPECT_EQ(PoolCount(), c.whole ? 1 : 0);
        PoolCloseAll();
    }
}

TEST_F(HostileOrigin, RequestChunkSizesAreReadStrictly) {
    struct {
        const char* name;
        std::string body;
        bool leaves; // the browser goes away after the body: nothing is answered
    } cases[] = {
        {"hex prefix", "0x3\r\nabc\r\n0\r\n\r\n", false},
        {"underscore", "1_0\r\n0123456789abcdef\r\n0\r\n\r\n", false},
        {"sign", "+3\r\nabc\r\n0\r\n\r\n", false},
        {"junk after the digits", "3x\r\nabc\r\n0\r\n\r\n", false},
        {"no digits", ";x\r\nabc\r\n0\r\n\r\n", false},
        {"size line past its room", "3;" + std::string(600, 'e') + "\r\nabc\r\n0\r\n\r\n", false},
        {"data longer than its size", "3\r\nabcd\r\n0\r\n\r\n", false},
        {"trailer line without a field", "3\r\nabc\r\n0\r\nno field\r\n\r\n", false},
        {"browser leaves inside a chunk", "a\r\nabc", true},
    };
    OriginServer origin(test::ReplyAlways("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = proxy->Browser();
        ASSERT_TRUE(
            b->Send(ProxyGet(origin.port(), "/up", "Transfer-Encoding: chunked\r\n", "POST") + c.body));
        if (c.leaves) shutdown(b->fd(), SHUT_WR);
        RawMessage m;
        b->ReadResponse(&m);
        EXPECT_EQ(m.Status(), c.leaves ? 0 : 400) << m.head;
        if (!c.leaves) {
            EXPECT_NE(m.body.find("Request framing refused"), std::string::npos);
        }
        EXPECT_TRUE(b->WaitClosed(kCloseWaitMs));
        b.reset();
        EXPECT_TRUE(test::InProcessProxy::WaitIdle());
        EXPECT_EQ(PoolCount(), 0); // the server saw part of a body: its connection is out of step
    }
    for (const RawMessage& r : origin.requests())
        EXPECT_FALSE(r.complete) << r.raw_body; // no server ever got a body it could take as whole
}

// Serves each connection's first request; a second one on the same connection is read and
// then left without a reply, as a server that closed its idle connection would.
OriginServer::Handler OneReplyPerConnection() {
    return [](RawConn& c) {
        RawMessage m;
        if (!c.ReadRequest(&m) || !c.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) return;
        c.ReadRequest(&m);
    };
}

TEST_F(HostileOrigin, ARetriedRequestSendsItsWholeBodyOrIsNotRetried) {
    for (const size_t size : {size_t(5), size_t(100000)}) {
        SCOPED_TRACE(size);
        OriginServer origin(OneReplyPerConnection());
        auto b = proxy->Browser();
        RawMessage m;
        ASSERT_TRUE(b->Send(ProxyGet(origin.port(), "/first")));
        ASSERT_TRUE(b->ReadResponse(&m));
        ASSERT_TRUE(log.WaitFor("wConnection stored: " + std::to_string(gCounters.RequestCounter.load())));
        // The stored connection is taken, and fails after the body went out on it.
        const std::string body(size, 'b');
        ASSERT_TRUE(b->Send(
            ProxyGet(origin.port(), "/second", "Content-Length: " + std::to_string(size) + "\r\n") + body));
        const bool small = size <= kResendBodyMax;
        b->ReadResponse(&m);
        EXPECT_EQ(m.Status(), small ? 200 : 0) << m.head;
        EXPECT_EQ(b->WaitClosed(small ? kKeptWatchMs : kCloseWaitMs), !small);
        std::vector<RawMessage> got = origin.requests();
        ASSERT_EQ(got.size(), small ? 3u : 2u);
        for (size_t i = 1; i < got.size(); ++i) {
            EXPECT_EQ(got[i].StartLine(), "GET /second HTTP/1.1");
            EXPECT_TRUE(got[i].body == body) << got[i].body.size() << " bytes";
        }
        b.reset();
        EXPECT_TRUE(test::InProcessProxy::WaitIdle());
        PoolCloseAll();
    }
}

struct LeftoverCase {
    const char* name;
    int delay_ms;     // after the reply, before the leftover
    bool then_closes; // the leftover is the end of the connection, not bytes
};

TEST_F(HostileOrigin, AConnectionWithBytesAfterItsReplyIsNeverReused) {
    const std::string poison = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nPOISON";
    const LeftoverCase cases[] = {
        {"bytes sent with the reply", 0, false},
        {"bytes sent 300 ms after the reply", 300, false},
        {"the server closes 300 ms after the reply", 300, true},
    };
    for (const LeftoverCase& c : cases) {
        SCOPED_TRACE(c.name);
        OriginServer origin([&](RawConn& conn) {
            RawMessage m;
            while (conn.ReadRequest(&m)) {
                if (m.StartLine().find("/a ") == std::string::npos) {
                    conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfresh");
                    continue;
                }
                const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst";
                if (c.delay_ms == 0) {
                    conn.Send(reply + poison);
                    continue;
                }
                conn.Send(reply);
                std::this_thread::sleep_for(std::chrono::milliseconds(c.delay_ms));
                if (c.then_closes) return;
                conn.Send(poison);
            }
        });
        // The other browser is connected before: its request wakes no one that might look at
        // the stored connection first.
        auto other = proxy->Browser();
        bool closed = false;
        EXPECT_EQ(Exchange(ProxyGet(origin.port(), "/a"), &closed).body, "first");
        std::this_thread::sleep_for(std::chrono::milliseconds(c.delay_ms + 300));
        ASSERT_TRUE(other->Send(ProxyGet(origin.port(), "/b")));
        RawMessage m;
        ASSERT_TRUE(other->ReadResponse(&m));
        EXPECT_EQ(m.body, "fresh"); // its own reply, not what was left on the stored connection
        other.reset();
        EXPECT_EQ(origin.accepted(), 2);
        EXPECT_TRUE(test::InProcessProxy::WaitIdle());
        PoolCloseAll();
    }
}

TEST_F(HostileOrigin, AReplyWithoutStatusLineOnAStoredConnectionIsNotBelieved) {
    OriginServer origin([](RawConn& conn) {
        RawMessage m;
        if (!conn.ReadRequest(&m) || !conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) return;
        if (conn.ReadRequest(&m)) conn.Send("left over from before"); // and the connection ends
    });
    auto b = proxy->Browser();
    RawMessage m;
    for (const char* path : {"/a", "/b"}) {
        ASSERT_TRUE(b->Send(ProxyGet(origin.port(), path)));
        ASSERT_TRUE(b->ReadResponse(&m));
        EXPECT_EQ(m.body, "ok") << path;
    }
    EXPECT_EQ(origin.accepted(), 2);
}

} // namespace
} // namespace sievo
