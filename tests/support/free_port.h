#pragma once

// A loopback TCP port that nothing listens on right now.

#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

namespace sievo::test {

// Whether nothing holds 127.0.0.1:port (0: the kernel picks one); the port, or 0.
inline int TryPort(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    close(fd);
    return ok ? ntohs(a.sin_port) : 0;
}

// Claims port for this process among the test processes of the machine: a lock held until
// the process ends, so that two tests started side by side never pick the same port.
inline bool ClaimPort(int port) {
    const char* dir = "/tmp/sievomat-test-ports";
    (void)mkdir(dir, 0777); // checked: the open below fails without it
    const std::string path = std::string(dir) + "/" + std::to_string(port);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    return true; // the descriptor stays open: the claim lasts as long as the process
}

// A port below the kernel's ephemeral range, which the kernel never hands out itself (to a
// bind(0) or an outgoing connection), claimed against the other test processes: the port
// stays free for the server it is meant for until that binds it.
inline int FreePort() {
    constexpr int kFloor = 10000;
    int low = 32768;
    if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d", &low) != 1) low = 32768;
        std::fclose(f);
    }
    static std::atomic<uint32_t> draws{static_cast<uint32_t>(getpid()) * 2654435761u ^
                                       static_cast<uint32_t>(NowMs())};
    for (int i = 0; low > kFloor + 1000 && i < 200; ++i) {
        uint32_t x = draws.fetch_add(0x9E3779B9u);
        x ^= x >> 15;
        x *= 0x2C1B3C6Du;
        x ^= x >> 12;
        const int port = kFloor + static_cast<int>(x % static_cast<uint32_t>(low - kFloor));
        if (TryPort(port) && ClaimPort(port)) return port;
    }
    return TryPort(0);
}

// A TCP connection to 127.0.0.1:port, or -1.
inline int ConnectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A socket listening on 127.0.0.1:port (0: a free port, see BoundPort), or -1.
inline int ListenLoopback(int port = 0, int backlog = 4) {
    // Close-on-exec keeps the socket out of programs the test starts; a copy inherited there would
    // hold the port after the test closes its own.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The local port of a socket.
inline int BoundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// The same on [::1].
inline int ConnectLoopback6(int port) {
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline int ListenLoopback6(int port = 0, int backlog = 4) {
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Has to come before bind, as Linux refuses to change this option on a bound socket.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline int BoundPort6(int fd) {
    sockaddr_in6 a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin6_port);
}

// Waits until something accepts on 127.0.0.1:port (an empty connection that is closed at
// once); true when it did within the time.
inline bool WaitListening(int port, int timeout_ms = 10000, bool v6 = false) {
    // A refused loopback connection fails at once, hence the pause between tries. The time is
    // checked only before each try, so a timeout of 0 makes none and gives false. The server sees
    // the successful probe as a connection without a request.
    for (long long until = NowMs() + timeout_ms; NowMs() < until;) {
        int fd = v6 ? ConnectLoopback6(port) : ConnectLoopback(port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace sievo::test
