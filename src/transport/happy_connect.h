#pragma once
// Connecting to the first of several addresses that answers, staggered so that a dead path
// (often IPv6) costs only a short delay.

#include "core/conn.h"

#include <vector>

namespace sievo {

// How long one attempt has to itself before the next one starts beside it.
inline constexpr int kAttemptHeadStartMs = 250;

struct HappyResult {
    int sock = kNoSocket; // the connected socket (blocking again), or kNoSocket
    int winner = -1;      // index into the addresses of the one that connected
    int error = 0;        // errno of the last failure when none connected
};

// Starts a non-blocking connect to addrs[0], then each further address after head_start_ms
// or as soon as the previous attempts have all failed; the first to connect wins and the rest
// are closed. Gives up after timeout_ms. Each new socket is registered (SockRegister) and passed
// to prepare before its connect; the winner stays registered.
HappyResult HappyConnect(const std::vector<PeerAddr>& addrs, int head_start_ms, int timeout_ms,
                         void (*prepare)(int sock));

} // namespace sievo
