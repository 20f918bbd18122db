#pragma once

// A scripted origin server on a free loopback port, for byte-exact cases: each accepted
// connection runs the handler on a thread of its own, which reads requests and writes exactly
// the bytes a test wants (bare LF, interim replies, no status line, early close ...).

#include "support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sievo::test {

class OriginServer {
public:
    using Handler = std::function<void(RawConn&)>;

    // Listens on the loopback address of family (AF_INET 127.0.0.1, AF_INET6 ::1).
    explicit OriginServer(Handler handler, int family = AF_INET) : handler_(std::move(handler)) {
        listen_fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in6 a6{};
        sockaddr_in a{};
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = in6addr_loopback;
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr* at =
            family == AF_INET6 ? reinterpret_cast<sockaddr*>(&a6) : reinterpret_cast<sockaddr*>(&a);
        socklen_t len = family == AF_INET6 ? sizeof a6 : sizeof a;
        bind(listen_fd_, at, len);
        getsockname(listen_fd_, at, &len);
        port_ = ntohs(family == AF_INET6 ? a6.sin6_port : a.sin_port);
        listen(listen_fd_, 16);
        accept_thread_ = std::thread([this] { AcceptLoop(); });
    }
    ~OriginServer() {
        stop_ = true;
        shutdown(listen_fd_, SHUT_RDWR);
        accept_thread_.join();
        {
            std::lock_guard<std::mutex> g(mu_);
            for (auto& c : conns_)
                c->Shutdown();
        }
        for (auto& t : threads_)
            t.join();
        close(listen_fd_);
    }
    OriginServer(const OriginServer&) = delete;
    OriginServer& operator=(const OriginServer&) = delete;

    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }
    // Every request head and body the handlers read, in order.
    std::vector<RawMessage> requests() {
        std::lock_guard<std::mutex> g(mu_);
        std::vector<RawMessage> all;
        for (auto& c : conns_) {
            auto r = c->Received();
            all.insert(all.end(), r.begin(), r.end());
        }
        return all;
    }

private:
    void AcceptLoop() {
        for (;;) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (poll(&p, 1, 100) < 0 || stop_) return;
            if (!(p.revents & POLLIN)) continue;
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stop_) return;
                continue;
            }
            accepted_++;
            std::lock_guard<std::mutex> g(mu_);
            conns_.push_back(std::make_unique<RawConn>(fd));
            RawConn* c = conns_.back().get();
            // Closed under the lock the destructor shuts connections down with, so that it
            // never shuts down a number that is closed (or already reused).
            threads_.emplace_back([this, c] {
                handler_(*c);
                std::lock_guard<std::mutex> hold(mu_);
                c->Close();
            });
        }
    }

    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread accept_thread_;
    std::mutex mu_;
    std::vector<std::unique_ptr<RawConn>> conns_;
    std::vector<std::thread> threads_;
};

// Serves every request on the connection with the same reply until the other side closes.
inline OriginServer::Handler ReplyAlways(std::string reply) {
    return [reply](RawConn& c) {
        RawMessage m;
        while (c.ReadRequest(&m))
            if (!c.Send(reply)) return;
    };
}

// Reads one request, sends the bytes, closes.
inline OriginServer::Handler ReplyOnce(std::string reply) {
    return [reply](RawConn& c) {
        RawMessage m;
        if (c.ReadRequest(&m)) c.Send(reply);
    };
}

} // namespace sievo::test
