// Replies from an origin that breaks its own framing, over real sockets: a body that did not
// arrive whole never reaches the browser as a whole one, and the server connection is never
// reused after it.

#include "core/app_state.h"
#include "core/settings_flags.h"
#include "proxy/pool.h"
#include "proxy/proxy_hooks.h"
#include "support/deflate.h"
#include "support/log_capture.h"
#include "support/marker_filter.h"
#include "support/origin_server.h"
#include "support/proxy_in_process.h"
#include "support/raw_http.h"
#include "transport/content_inflate.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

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

} // namespace
} // namespace sievo
