// Filtering inside a decrypted tunnel: while whole records of the page wait, the engine
// gathers its output as it does over a plain socket, instead of writing (and encrypting)
// every kilobyte on its own.

#include "filters/filter_fixture.h"
#include "filters/filter_page.h"
#include "transport/ssl_conn_test.h"
#include "transport/ssl_ops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace sievo {
namespace {

using namespace testpki;
using test::WebFilters;

// The browser end: keeps what is written and counts the writes.
struct CountingConn : Conn {
    std::string written;
    int writes = 0;
    int sock = -1;
    CountingConn() {
        socket = &sock;
        ops = &kOps;
        EXPECT_TRUE(AddBaseStage(*this));
    }
    static int Write(Conn& c, const char* data, int len) {
        auto& w = static_cast<CountingConn&>(c);
        w.written.append(data, size_t(len));
        w.writes++;
        return len;
    }
    static inline const ConnOps kOps = {nullptr, nullptr, nullptr, Write, nullptr};
};

struct FilterPageTunnel : SslConnTest {};

TEST_F(FilterPageTunnel, OutputIsGatheredWhileWholeRecordsWait) {
    Pki site = TestLeaf("www.site.test", "DNS:www.site.test", &ca);
    std::string page, filtered;
    // Small enough for the socket to take it all before the engine reads.
    constexpr size_t kRecord = 16384; // the largest record
    while (page.size() < 4 * kRecord) {
        page += "text <ad> more text ";
        filtered += "text [gone] more text ";
    }
    std::atomic<bool> sent{false};
    Peer([&](int fd) {
        SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
        SSL_CTX_use_certificate(ctx.get(), site.cert.get());
        SSL_CTX_use_PrivateKey(ctx.get(), site.key.get());
        SslPtr ssl(SSL_new(ctx.get()));
        SSL_set_fd(ssl.get(), fd);
        if (SSL_accept(ssl.get()) != 1) return;
        for (size_t at = 0; at < page.size(); at += kRecord)
            SSL_write(ssl.get(), page.data() + at, int(std::min(kRecord, page.size() - at)));
        SSL_shutdown(ssl.get());
        sent = true;
        char buf[16];
        while (SSL_read(ssl.get(), buf, sizeof buf) > 0) {
        }
    });
    ConnEnd remote(fds[0], "www.site.test", 0);
    ASSERT_EQ(SslStart(remote.conn), 1);
    for (int i = 0; i < 200 && !sent; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(sent);

    WebFilters filters;
    filters.Read("Name = \"ad\"\nActive = TRUE\nMatch = \"<ad>\"\nReplace = \"[gone]\"\n\n");
    test::RequestSession rs;
    CountingConn browser;
    browser.request = &rs.s.req;
    remote.conn.content_kind = 2;
    EXPECT_EQ(FilterPage(remote.conn, browser, filters.list), 1);
    EXPECT_GE(ChainFlush(browser), 0);
    EXPECT_EQ(browser.written, filtered);
    // One write for each gathered block, not one for every kilobyte.
    EXPECT_LE(browser.writes, int(filtered.size() / kGatherSize) + 2);
    (void)SslClose(remote.conn); // closing
}

} // namespace
} // namespace sievo
