#pragma once
// The proxy tester: asks an external proxy to fetch a page from a small HTTP server that the
// test starts on this machine, and logs what arrives there and what the proxy answers.

#include <atomic>
#include <cstdint>
#include <string>

#include "upstream/proxy_list.h"

namespace sievo {

// The test server's port, and the one for entries entered with CONNECT.
constexpr int ProxyTestPort = 7734;
constexpr int ProxyTestTunnelPort = 80;
// Room of the proxy's reply line, and of each request line the test server reads.
constexpr int ProxyTestReplyLine = 1024;
constexpr int TestServerLineSize = 1021;
constexpr int TestServerBacklog = 10;
// The test thread looks every this many milliseconds whether the server listens.
constexpr int TestListenPollMs = 10;

constexpr const char* TestServerReply = "HTTP/1.0 200 Proxy test OK\r\n\r\n"
                                        "<HEAD><TITLE>The Sievomat</TITLE></HEAD>\r\n"
                                        "<BODY><H2>Remote proxy test reply</H2></BODY>\r\n";

// TestState values.
constexpr int TestIdle = 0;
constexpr int TestRunning = 1;
constexpr int TestAborted = 2;
extern std::atomic<int> TestState;

// The selector's status strip. Called from the test thread and the test server thread; the
// implementation guards itself.
class ProxyTestStatus {
public:
    virtual ~ProxyTestStatus() = default;
    virtual void Show(const char* text, std::uint32_t colour) = 0;
};

// Tests the entry (status may be null). port 0 takes ProxyTestPort, or ProxyTestTunnelPort for
// a tunnel entry. Returns 1 when the proxy's reply had a 2xx status, 0 when the test failed or
// was aborted, -1 when a test was already running.
[[nodiscard]] int ProxyTest(ProxyTestStatus* status, const ProxyRef& entry, int port = 0);

// Ends a running test's sockets (so that the blocked steps of both threads fail); with abort
// the test counts as aborted.
void StopProxyTest(bool abort);

// Whether the selector tests the next entry after a test with this result: the matching
// option is on and the test was not aborted.
bool ProxyTestChainsOn(int result, bool aborted);

} // namespace sievo
