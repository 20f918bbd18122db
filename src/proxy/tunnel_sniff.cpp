#include "proxy/tunnel_sniff.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "core/conn.h"
#include "transport/base_stage.h"
#include "transport/stage.h"

namespace sievo {

namespace {

constexpr int kSniffBytes = 8;
constexpr unsigned char kTlsHandshake = 0x16;

TunnelStart Classify(const char* p, int n) {
    if (static_cast<unsigned char>(p[0]) == kTlsHandshake) return TunnelStart::Tls;
    // A method is a token of capitals; the blank may come only in a later packet.
    int i = 0;
    while (i < n && p[i] >= 'A' && p[i] <= 'Z')
        i++;
    if (i > 0 && (i == n || p[i] == ' ')) return TunnelStart::Http;
    return TunnelStart::Other;
}

} // namespace

TunnelStart SniffTunnel(Conn& browser, int timeout_s) {
    const std::string_view held = HeldInput(browser);
    if (!held.empty()) return Classify(held.data(), std::min(static_cast<int>(held.size()), kSniffBytes));
    const int sock = browser.Sock();
    pollfd p{sock, POLLIN, 0};
    int ready;
    do
        ready = poll(&p, 1, timeout_s > 0 ? timeout_s * 1000 : -1);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) return TunnelStart::None;
    char first[kSniffBytes];
    const ssize_t n = recv(sock, first, sizeof first, MSG_PEEK);
    if (n <= 0) return TunnelStart::None;
    return Classify(first, static_cast<int>(n));
}

} // namespace sievo
