// The recent URL page gives the length of a reply that came chunked, once it has gone through.

#include "support/curl.h"
#include "support/origin_server.h"
#include "support/proxy_process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace sievo {
namespace {

using test::OriginServer;
using test::RawConn;
using test::RawMessage;

// Fetches a chunked reply through the proxy with curl, then asks the proxy for its own page of
// recent URLs and looks for the row's type and length cells. The first fetch must be complete
// before the second starts, since the length is known only when the last chunk has passed.
TEST(RecentUrlsE2E, AChunkedReplyShowsItsLength) {
    ASSERT_FALSE(test::CurlPath().empty()) << "curl is needed";
    OriginServer origin([](RawConn& c) {
        RawMessage m;
        if (c.ReadRequest(&m))
            c.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n");
    });
    test::ProxyProcess proxy("[Global]\nEnable = TRUE\n");
    ASSERT_TRUE(proxy.ready()) << proxy.Output();
    test::TempDir tmp;
    const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/chunked.txt";
    const test::Fetched f = test::Curl(proxy.ProxyUrl(), {url}, tmp, 20000);
    EXPECT_EQ(f.body, "hello, world");
    const test::Fetched page =
        test::Curl(proxy.ProxyUrl(), {"http://sievomat.invalid/.pinfo/urls/"}, tmp, 20000);
    // The chunks hold 5 and 7 bytes, so the cell must say 12: the size lines and the closing zero
    // chunk do not count.
    EXPECT_NE(page.body.find("<td class='ru c4'>text/plain</td><td class='ru c5'>12</td>"), std::string::npos)
        << page.body;
    EXPECT_TRUE(proxy.StoppedCleanly());
}

} // namespace
} // namespace sievo
