#include "proxy/tunnel_sniff.h"

#include "core/conn.h"
#include "transport/header_read.h"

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
    // "PROPFIND" fills all eight bytes without a blank and still counts as Http; "GET:" stops at
    // the colon and is Other.
    if (i > 0 && (i == n || p[i] == ' ')) return TunnelStart::Http;
    return TunnelStart::Other;
}

} // namespace

TunnelStart SniffTunnel(Conn& browser, int timeout_s) {
    // Peeked through the base stage, which holds what came with the CONNECT and drops the LF of
    // a head whose last CR came alone; what it reads stays held there for the tunnel.
    browser.recv_timeout = timeout_s;
    char first[kSniffBytes + 1];
    const int n = PeekText(browser, first, kSniffBytes);
    browser.recv_timeout = 0;
    if (n <= 0) return TunnelStart::None;
    return Classify(first, n);
}

} // namespace sievo
