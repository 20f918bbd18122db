#include "upstream/proxy_test.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/header_list.h"
#include "core/session.h"
#include "log/log.h"
#include "platform/ui_seam.h"
#include "proxy/forward.h"
#include "proxy/url_parse.h"
#include "transport/base_stage.h"
#include "transport/header_read.h"
#include "transport/header_write.h"
#include "transport/sock_addr.h"
#include "transport/sock_ops.h"
#include "transport/stage.h"
#include "upstream/proxy_forward.h"
#include "upstream/proxy_list_edit.h"

namespace sievo {

std::atomic<int> TestState{TestIdle};

namespace {

// The three sockets of a test, -1 when not in use. StopProxyTest shuts them down, which makes
// the blocked calls of both threads fail (closing alone does not wake a blocked accept); the
// thread that owns a socket closes it.
std::mutex g_socks;
int g_listen_sock = -1;
int g_accepted_sock = -1;
int g_proxy_sock = -1;

std::atomic<bool> g_listening{false};
std::atomic<bool> g_server_ended{false};

void Track(int& var, int fd) {
    std::lock_guard<std::mutex> hold(g_socks);
    var = fd;
}

// Closing and resetting happen under one lock, so StopProxyTest cannot shut down a descriptor
// number that the system has already given to something else.
void CloseTracked(int& var) {
    std::lock_guard<std::mutex> hold(g_socks);
    if (var >= 0) close(var);
    var = -1;
}

bool Running() {
    return TestState.load() == TestRunning;
}

void Show(ProxyTestStatus* status, const char* text, std::uint32_t colour) {
    if (status) status->Show(text, colour);
}

// A failure: logged with its letter and shown without it, but only while the test runs (an
// abort makes every later step fail, and those failures are not news).
void Fail(ProxyTestStatus* status, const char* line) {
    if (!Running()) return;
    LogPost(line);
    Show(status, line + 1, ProxyStatusOrange);
}

void PostLine(char letter, const char* lead, const char* text) {
    std::string line(1, letter);
    line += lead;
    line += text;
    LogPost(line.c_str());
}

void TrimLineEnd(char* line) {
    std::size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n'))
        line[--n] = '\0';
}

std::string AddressText(const PeerAddr& a) {
    char text[kAddrTextSize] = "";
    PeerAddrText(a, text, sizeof text);
    return text;
}

// Listens on every address of the family the proxy was reached by, since the proxy is asked
// to come back to the address its connection came from.
void TestServer(ProxyTestStatus* status, int port, sa_family_t family) {
    int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        AppErrorBox("Can't open HTTP test server's socket");
        g_server_ended = true;
        return;
    }
    Track(g_listen_sock, s);
    Show(status, "Starting HTTP test server", ProxyStatusYellow);
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const auto at_port = static_cast<std::uint16_t>(port);
    const PeerAddr at =
        family == AF_INET6 ? PeerFromV6(in6addr_any, at_port) : PeerFromV4(htonl(INADDR_ANY), at_port);
    if (::bind(s, &at.sa, PeerAddrLen(at)) != 0 || ::listen(s, TestServerBacklog) != 0) {
        char line[64];
        std::snprintf(line, sizeof line, "RError binding to port %d", port);
        LogPost(line);
        CloseTracked(g_listen_sock);
        g_server_ended = true;
        return;
    }
    g_listening = true;

    PeerAddr peer{};
    socklen_t peer_len = sizeof peer;
    int a = ::accept4(s, &peer.sa, &peer_len, SOCK_CLOEXEC);
    if (a >= 0) Track(g_accepted_sock, a);
    if (a >= 0 && Running()) {
        std::string dotted = AddressText(peer);
        char name[NI_MAXHOST];
        if (getnameinfo(&peer.sa, peer_len, name, sizeof name, nullptr, 0, NI_NAMEREQD) == 0) {
            PostLine('C', "Proxy DNS lookup = ", name);
            Show(status, name, ProxyStatusYellow);
        } else {
            Show(status, dotted.c_str(), ProxyStatusYellow);
        }
        PostLine('C', "Proxy IP = ", dotted.c_str());

        Conn conn;
        int sock = a;
        conn.socket = &sock;
        conn.ops = &SockOps;
        (void)AddBaseStage(conn); // best-effort
        char line[TestServerLineSize];
        int lines = 0;
        while (Running()) {
            int n = ReadLine(conn, line, sizeof line);
            if (n < 3) break;
            ++lines;
            TrimLineEnd(line);
            PostLine('W', "  >", line);
        }
        if (lines > 0 && Running()) {
            (void)WriteText(conn, TestServerReply); // closing
            (void)ChainFlush(conn);                 // closing
        }
    }
    CloseTracked(g_accepted_sock);
    CloseTracked(g_listen_sock);
    g_server_ended = true;
}

// Steps 7 to 10 of a test on the connected test session: the request through the entry's
// tunnels and the proxy's reply line. True for a 2xx status.
bool Exchange(ProxyTestStatus* status, Session& test, const ProxyRef& entry, int port) {
    if (!g_listening) {
        Fail(status, "RThe HTTP test server is not listening");
        return false;
    }
    PeerAddr local{};
    socklen_t local_len = sizeof local;
    ::getsockname(test.remote_socket, &local.sa, &local_len);
    const bool v6 = local.sa.sa_family == AF_INET6;
    std::snprintf(test.line, sizeof test.line, "GET http://%s%s%s:%d/ HTTP/1.0", v6 ? "[" : "",
                  AddressText(local).c_str(), v6 ? "]" : "", port);
    if (!ParseRequestLine(test)) {
        Fail(status, "RSend of test data failed");
        return false;
    }
    test.req.proxy = entry.get();

    ProxyEntry* plain = nullptr;
    if (OpenProxyTunnels(test.client, test.remote, 'W', plain, false) <= 0) {
        Fail(status, "RCONNECT attempt failed");
        return false;
    }
    if (SendRequestLine(test.client, test.remote, 'W', plain) <= 0 ||
        !HeaderAppend(test.client.headers, "User-Agent", "Mozilla/2.0 (Macintosh; I; PPC)") ||
        !HeaderAppend(test.client.headers, "Pragma", "no-cache") ||
        !SendHeadersAndBody(test.client, &test.remote) || ChainFlush(test.remote) < 0) {
        Fail(status, "RSend of test data failed");
        return false;
    }

    LogPost("CWaiting for remote proxy's reply");
    char reply[ProxyTestReplyLine];
    if (ReadLine(test.remote, reply, sizeof reply) <= 0) {
        Fail(status, "RNo reply from remote proxy");
        return false;
    }
    TrimLineEnd(reply);
    const char* code = reply;
    while (*code && *code != ' ' && *code != '\t')
        ++code;
    while (*code == ' ' || *code == '\t')
        ++code;
    bool passed = *code == '2';
    if (!passed) {
        LogPost("CProxy test Failed!");
        Show(status, code, ProxyStatusOrange);
    }
    PostLine(passed ? 'Y' : 'R', "  >", reply);
    return passed;
}

// The test proper; true when the proxy's reply had a 2xx status.
bool RunTest(ProxyTestStatus* status, const ProxyRef& entry, int port, std::thread* server) {
    LogPost("W");
    PostLine('C', "Testing ", FormatProxyEntry(*entry).c_str());
    char shown[ProxyEntryTextMax];
    std::snprintf(shown, sizeof shown, "%s:%d", entry->host.c_str(), entry->port);
    Show(status, shown, ProxyStatusGreen);

    PeerAddr proxy{};
    in6_addr v6{};
    const std::uint32_t v4 = ProxyHostV6(*entry, &v6) ? 0 : ResolveHost(nullptr, entry->host.c_str());
    if (v4) proxy = PeerFromV4(v4, static_cast<std::uint16_t>(entry->port));
    if (!v4 && !ProxyPeer(*entry, &proxy)) {
        Fail(status, "RLookup of proxy's hostname failed");
        return false;
    }
    int sock = ::socket(proxy.sa.sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        Fail(status, "RFailed to open socket to proxy");
        return false;
    }
    Track(g_proxy_sock, sock);

    Session test;
    test.remote_socket = sock;
    test.remote_peer = proxy;
    test.remote.socket = &test.remote_socket;
    test.remote.peer = &test.remote_peer;
    test.remote.ops = &SockOps;
    test.remote.request = &test.req;
    test.remote.status = &test.reply;
    test.remote.line_buf = test.line;
    test.client.request = &test.req;
    test.client.status = &test.reply;
    test.client.line_buf = test.line;
    (void)AddBaseStage(test.remote); // best-effort
    AddProxyAuth(test);

    bool passed = false;
    if (::connect(sock, &test.remote_peer.sa, PeerAddrLen(test.remote_peer)) != 0) {
        Fail(status, "RFailed to connect to proxy");
    } else {
        g_listening = false;
        g_server_ended = false;
        *server = std::thread(TestServer, status, port, proxy.sa.sa_family);
        while (!g_listening && !g_server_ended && Running())
            std::this_thread::sleep_for(std::chrono::milliseconds(TestListenPollMs));

        passed = Exchange(status, test, entry, port);
    }
    HeaderFreeAll(test.client.headers);
    DestroyStages(test.remote);
    CloseTracked(g_proxy_sock);
    test.remote_socket = kNoSocket;
    return passed;
}

} // namespace

// On an abort the state changes before the shutdown, so that the failures it causes find Running()
// false and Fail keeps quiet.
void StopProxyTest(bool abort) {
    if (TestState.load() == TestIdle) return;
    if (abort) TestState = TestAborted;
    std::lock_guard<std::mutex> hold(g_socks);
    for (int fd : {g_listen_sock, g_accepted_sock, g_proxy_sock})
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

int ProxyTest(ProxyTestStatus* status, const ProxyRef& entry, int port) {
    int idle = TestIdle;
    // The exchange lets one caller in, as the sockets and flags above serve a single test. A null
    // entry also gives -1.
    if (!entry || !TestState.compare_exchange_strong(idle, TestRunning)) return -1;
    if (port <= 0) port = entry->Has(ProxyMarks::Tunnel) ? ProxyTestTunnelPort : ProxyTestPort;

    std::thread server;
    bool passed = RunTest(status, entry, port, &server);
    // The server may still be blocked in accept, for instance when the proxy refused the request,
    // so its sockets are shut down before the join. The join comes before the return because the
    // server uses status.
    StopProxyTest(false);
    if (server.joinable()) server.join();

    bool aborted = TestState.load() == TestAborted;
    if (aborted) {
        LogPost("R*** Proxy Test Aborted ***");
        Show(status, "*** Test Aborted ***", ProxyStatusOrange);
        passed = false;
    } else {
        LogPost("CEnding proxy test");
    }
    // Idle again only now that the server thread has ended, since a new test reuses its sockets
    // and flags.
    TestState = TestIdle;
    return passed ? 1 : 0;
}

// A result of -1 means that no test ran, so nothing follows it, whatever the options say.
bool ProxyTestChainsOn(int result, bool aborted) {
    if (aborted || result < 0) return false;
    std::uint32_t options = ProxyOptions();
    return result > 0 ? (options & ProxyOption::TestNextOnSuccess) != 0
                      : (options & ProxyOption::TestNextOnFailure) != 0;
}

} // namespace sievo
