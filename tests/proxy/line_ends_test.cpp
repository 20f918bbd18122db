// Heads whose last line end is the last byte the peer sent: the proxy must answer without
// waiting for a byte that may never come (the peer is waiting for the answer).

#include "core/app_state.h"
#include "core/settings_flags.h"
#include "support/origin_server.h"
#include "support/proxy_in_process.h"
#include "support/raw_http.h"

#include <gtest/gtest.h>

#include <string>

namespace sievo {
namespace {

using test::OriginServer;
using test::RawMessage;

class LineEndsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SettingsFlags = 0;
        gApp.ClientTimeout = 10;
    }
    void TearDown() override {
        proxy.reset();
        SettingsFlags = 0;
    }
    std::unique_ptr<test::InProcessProxy> proxy = std::make_unique<test::InProcessProxy>();
};

// A request with every line ended by eol.
std::string Request(int port, const std::string& eol) {
    std::string host = "127.0.0.1:" + std::to_string(port);
    return "GET http://" + host + "/le HTTP/1.1" + eol + "Host: " + host + eol + eol;
}

TEST_F(LineEndsTest, RequestsAreAnsweredWithoutAnotherByte) {
    OriginServer origin(test::ReplyAlways("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    for (const char* eol : {"\n", "\r", "\r\n", "\n\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(eol)));
        auto b = proxy->Browser();
        ASSERT_TRUE(b->Send(Request(origin.port(), eol)));
        RawMessage m;
        ASSERT_TRUE(b->ReadResponse(&m)); // the browser keeps its connection open meanwhile
        EXPECT_EQ(m.Status(), 200);
        EXPECT_EQ(m.body, "ok");
        // The connection stays in step: a second request on it is served as well.
        ASSERT_TRUE(b->Send(Request(origin.port(), eol)));
        ASSERT_TRUE(b->ReadResponse(&m));
        EXPECT_EQ(m.body, "ok");
    }
}

// The server keeps its connection open after a head that ends in a bare LF.
TEST_F(LineEndsTest, ABareLfReplyHeadReachesTheBrowserAtOnce) {
    OriginServer origin(test::ReplyAlways("HTTP/1.1 200 OK\nContent-Length: 0\nX-Test: lf\n\n"));
    auto b = proxy->Browser();
    ASSERT_TRUE(b->Send(test::ProxyGet(origin.port(), "/lf")));
    RawMessage m;
    ASSERT_TRUE(b->ReadResponse(&m));
    EXPECT_EQ(m.Status(), 200);
    EXPECT_EQ(m.Header("X-Test"), "lf");
    EXPECT_EQ(m.body, "");
}

} // namespace
} // namespace sievo
