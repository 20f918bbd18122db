#pragma once

// The real listener and client threads of this process on a free loopback port, so that a
// test can set SettingsFlags, read the message log and still talk to the proxy over TCP.

#include "core/app_state.h"
#include "proxy/listener.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/raw_http.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <thread>

namespace sievo::test {

class InProcessProxy {
public:
    InProcessProxy() : port_(FreePort()) {
        Port = port_;
        EXPECT_TRUE(ListenerStart(port_));
        // An empty connection, once something listens. Its client thread reads the hooks until
        // it ends, and a test may change them next: wait until the proxy has closed it and no
        // client thread is left.
        for (long long until = NowMs() + 5000; NowMs() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            const int fd = ConnectLoopback(port_);
            if (fd < 0) continue;
            RawConn probe(fd);
            shutdown(fd, SHUT_WR);
            (void)probe.WaitClosed(5000); // best-effort
            break;
        }
        (void)WaitIdle(5000); // best-effort
    }
    ~InProcessProxy() {
        KillConnections(false);
        for (long long until = NowMs() + 10000; gCounters.ClientCount.load() > 0 && NowMs() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    InProcessProxy(const InProcessProxy&) = delete;
    InProcessProxy& operator=(const InProcessProxy&) = delete;

    int port() const { return port_; }
    // A browser connection to the proxy.
    std::unique_ptr<RawConn> Browser() const { return std::make_unique<RawConn>(ConnectLoopback(port_)); }
    // One request on a new browser connection, and the reply (empty when none came).
    RawMessage Exchange(const std::string& request) const {
        auto b = Browser();
        EXPECT_TRUE(b->Send(request));
        RawMessage m;
        b->ReadResponse(&m);
        return m;
    }
    // Client threads still alive.
    static int Clients() { return gCounters.ClientCount.load(); }
    // Waits until every client thread has ended; true when they did within the time.
    static bool WaitIdle(int timeout_ms = 10000) {
        for (long long until = NowMs() + timeout_ms; NowMs() < until;) {
            if (Clients() == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Clients() == 0;
    }

private:
    int port_;
};

} // namespace sievo::test
