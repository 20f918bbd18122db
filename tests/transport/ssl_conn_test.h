// The fixture of the SSL operation tests: the SSL layer loaded with a test CA as proxcert.pem
// and certs.pem, a recording desktop and log, and a socket pair whose far end a test plays in a
// thread of its own.
#pragma once

#include "core/app_state.h"
#include "core/conn.h"
#include "core/request_info.h"
#include "log/log.h"
#include "platform/ui_seam.h"
#include "ssl_test_pki.h"
#include "ssl_test_ui.h"
#include "support/temp_dir.h"
#include "transport/base_stage.h"
#include "transport/ssl_lib.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace sievo::testpki {

using namespace testui;

// One Conn on one end of a socket pair; the test plays the peer on the other end in a thread.
struct ConnEnd {
    int sock = kNoSocket;
    RequestInfo req;
    char line[kLineBufSize] = {};
    Conn conn;
    ConnEnd(int fd, const char* host, uint32_t flags) : sock(fd) {
        std::snprintf(req.line, sizeof req.line, "%s", host);
        req.host = req.line;
        req.host_len = static_cast<uint16_t>(std::strlen(host));
        conn.socket = &sock;
        conn.request = &req;
        conn.line_buf = line;
        conn.ops = nullptr;
        conn.flags = flags;
        EXPECT_TRUE(AddBaseStage(conn));
    }
};

struct SslConnTest : ::testing::Test {
    test::TempDir tmp;
    std::string dir = tmp.slash();
    RecordingUi ui;
    LineSink sink;
    Pki ca = TestCa("Ops Test CA");
    int fds[2] = {-1, -1};
    std::thread peer;

    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);
        WritePem(dir + "proxcert.pem", ca.cert.get(), ca.key.get());
        WritePem(dir + "certs.pem", ca.cert.get(), nullptr);
        SslSetFolder(dir);
        SetUi(&ui);
        LogResetForTest();
        EXPECT_TRUE(LogOpen(&sink));
        gApp.ClientTimeout = 2;
        ASSERT_EQ(SslInit(), 1);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    }
    void TearDown() override {
        if (peer.joinable()) peer.join();
        if (fds[1] >= 0) close(fds[1]);
        SSLeayShutdown();
        LogClose();
        SetUi(nullptr);
        SslSetFolder("");
    }
    void Peer(std::function<void(int)> fn) {
        int fd = fds[1];
        fds[1] = -1;
        peer = std::thread([fn, fd] {
            fn(fd);
            close(fd);
        });
    }
};

} // namespace sievo::testpki
