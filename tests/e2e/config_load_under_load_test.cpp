// Configurations loaded by URL while browsers keep fetching filtered pages: every load goes
// through (the load waits for the requests being served, and new ones pause at the gate), every
// page arrives filtered by one configuration or the other, and the program stops cleanly. Under
// the tsan preset the same run shows that no data is raced.

#include "support/child_process.h"
#include "support/free_port.h"
#include "support/nginx_origin.h"
#include "support/proxy_process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace sievo {
namespace {

using test::RawConn;
using test::RawMessage;

// A configuration whose web filter marks the origin's page with its name; the time-out
// differs too, so that a load changes what idle connections read.
std::string MarkingConfig(const std::string& name, int timeout) {
    return "[Global]\nEnable = TRUE\nFilterHTML = TRUE\nClientTimeout = " + std::to_string(timeout) +
           "\n\n[Patterns]\nName = \"mark\"\nActive = TRUE\nLimit = 256\nMatch = \"Served by the origin\"\n"
           "Replace = \"filtered by " +
           name + "\"\n\n";
}

RawMessage Exchange(int port, const std::string& request) {
    RawConn c(test::ConnectLoopback(port));
    RawMessage m;
    if (c.Send(request)) c.ReadResponse(&m);
    return m;
}

TEST(ConfigLoadUnderLoad, EveryLoadByUrlGoesThroughWhilePagesAreServed) {
    test::NginxOrigin origin;
    ASSERT_TRUE(origin.ready()) << origin.error();
    test::TempDir files;
    const std::string configs[] = {files.Write("a.cfg", MarkingConfig("A", 7)),
                                   files.Write("b.cfg", MarkingConfig("B", 9))};
    test::ProxyProcess proxy(MarkingConfig("start", 10));
    ASSERT_TRUE(proxy.ready()) << proxy.Output();
    const int port = proxy.port();

    // The load secret, from the confirmation page as a browser gets it.
    const RawMessage asked =
        Exchange(port, "GET http://load//" + configs[0] + " HTTP/1.1\r\nHost: load\r\n\r\n");
    ASSERT_EQ(asked.Status(), 302) << asked.head;
    const RawMessage page =
        Exchange(port, "GET " + asked.Header("Location") + " HTTP/1.1\r\nHost: sievomat.invalid\r\n\r\n");
    std::smatch key;
    const std::string body = page.body;
    ASSERT_TRUE(std::regex_search(body, key, std::regex("name=\"key\" value=\"([0-9a-f]+)\""))) << body;

    std::atomic<bool> done{false};
    std::atomic<int> pages{0}, bad_pages{0};
    std::vector<std::thread> browsers;
    for (int i = 0; i < 4; i++) {
        browsers.emplace_back([&] {
            const std::string get =
                "GET " + origin.Url("/index.html") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            std::unique_ptr<RawConn> conn;
            while (!done) {
                if (!conn) conn = std::make_unique<RawConn>(test::ConnectLoopback(port));
                RawMessage m;
                if (!conn->Send(get) || !conn->ReadResponse(&m)) {
                    conn.reset(); // closed between requests: a new connection
                    continue;
                }
                pages++;
                if (m.Status() != 200 || m.body.find("filtered by ") == std::string::npos) bad_pages++;
                if (m.Header("Connection") == "close") conn.reset();
            }
        });
    }

    constexpr int kLoads = 12;
    int loaded = 0;
    for (int i = 0; i < kLoads; i++) {
        const std::string form = "key=" + key[1].str();
        const RawMessage m = Exchange(port, "POST http://load//" + configs[i % 2] +
                                                " HTTP/1.1\r\nHost: load\r\nContent-Type: "
                                                "application/x-www-form-urlencoded\r\nContent-Length: " +
                                                std::to_string(form.size()) + "\r\n\r\n" + form);
        if (m.body.find("New Config Loaded") != std::string::npos)
            loaded++;
        else
            ADD_FAILURE() << m.head << m.body;
    }
    // Pages went on after the last load.
    const int seen = pages.load();
    for (long long until = test::NowMs() + 10000; pages.load() < seen + 20 && test::NowMs() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(pages.load(), seen + 20);
    done = true;
    for (std::thread& t : browsers)
        t.join();

    EXPECT_EQ(loaded, kLoads) << proxy.Output().substr(0, 4000);
    EXPECT_GT(pages.load(), 0);
    EXPECT_EQ(bad_pages.load(), 0);
    EXPECT_TRUE(proxy.StoppedCleanly());
}

} // namespace
} // namespace sievo
