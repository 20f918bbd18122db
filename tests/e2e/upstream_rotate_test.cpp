// Rotation through three real proxies every five requests, past an entry whose host cannot
// be found.

#include <gtest/gtest.h>

#include "e2e/upstream_peers.h"

namespace sievo {
namespace {

using namespace test;

TEST(UpstreamRotate, EveryFiveRequestsTheNextUsableProxy) {
    Nginx origin;
    TinyProxy proxies[3];
    ASSERT_TRUE(origin.Start());
    for (TinyProxy& p : proxies)
        ASSERT_TRUE(p.Start());
    auto entry = [&](int i) { return "127.0.0.1:" + std::to_string(proxies[i].port); };
    Sievomat sv;
    ASSERT_TRUE(sv.Start("[Global]\nEnableProxy = TRUE\n\n[Proxies]\n Rotate = TRUE\n\n>" + entry(0) + "\n " +
                         entry(1) + "\n no-such-proxy.invalid:3128\n " + entry(2) + "\n\n"))
        << sv.Output();

    // Which proxy each request number must use (-1: the unknown host's 400 page). Request 10
    // moves to the entry that cannot be found, which marks it bad; request 11 leaves it at once,
    // and the next round skips it.
    const int want[26] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, -1, 2, 2, 2, 2, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2};
    std::string base = "http://127.0.0.1:" + std::to_string(origin.port) + "/r";
    for (int n = 1; n <= 25; ++n) {
        CurlResult r = Curl(sv.port, base + std::to_string(n));
        if (want[n] < 0) {
            EXPECT_EQ(r.Status(), 400) << n << ": " << r.output;
            EXPECT_NE(r.output.find("Host Name Lookup Failed"), std::string::npos) << r.output;
        } else {
            EXPECT_EQ(r.Status(), 200) << n << ": " << r.output << sv.Output();
        }
    }
    for (int n = 1; n <= 25; ++n) {
        std::string line = "GET " + base + std::to_string(n) + " HTTP/1.1";
        for (int i = 0; i < 3; ++i) {
            bool used = proxies[i].Log().find(line) != std::string::npos;
            EXPECT_EQ(used, want[n] == i) << "request " << n << " proxy " << i << "\n" << proxies[i].Log();
        }
    }
    EXPECT_TRUE(Quiet(sv.Output())) << sv.Output();
}

} // namespace
} // namespace sievo
