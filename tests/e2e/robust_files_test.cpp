// Files that are not what they claim, given to the real program: it starts, serves, says
// what it dropped, and stays up.

#include "support/free_port.h"
#include "support/origin_server.h"
#include "support/proxy_process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace sievo {
namespace {

using test::OriginServer;
using test::ProxyProcess;
using test::RawConn;
using test::RawMessage;

// Starts a fresh proxy process for each damaged configuration or side file in a table, and sends a
// plain request through it to one shared origin. StatusThrough makes that request on a new
// connection and gives 0 when no reply could be read, so a dead proxy shows up as a wrong status.
// A case may also name text that the output must contain, and it ends by checking that the process
// stopped cleanly.
int StatusThrough(const ProxyProcess& proxy, int origin) {
    RawConn b(test::ConnectLoopback(proxy.port()));
    RawMessage m;
    if (!b.Send("GET http://127.0.0.1:" + std::to_string(origin) + "/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") ||
        !b.ReadResponse(&m))
        return 0;
    return m.Status();
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated. The arithmetic
// is unsigned, so overflow wraps and is well defined.
std::string Binary(size_t n) {
    std::string s;
    unsigned x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245 + 12345;
        s += static_cast<char>(x >> 16);
    }
    return s;
}

struct FileCase {
    const char* name;
    std::string config;
    std::vector<std::pair<std::string, std::string>> files;
    std::string said; // what the log must say, "" for nothing in particular
    // Applies unless a case gives its own value, as the million-line list does with 120000.
    int ready_ms = 10000;
};

TEST(BadFiles, TheProgramStartsServesAndSaysWhatItDropped) {
    OriginServer origin([](RawConn& c) {
        RawMessage m;
        while (c.ReadRequest(&m))
            if (!c.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) return;
    });
    test::TempDir lists;
    const std::string folder_list = lists.path(); // a folder where a list file should be
    std::string million = "# plain list\n";
    for (int i = 0; i < 1000000; ++i)
        million += "host" + std::to_string(i) + ".example.invalid/\n";
    const std::string million_list = lists.Write("million.txt", million);
    const std::string good =
        "[Global]\nEnable = TRUE\nFilterHTML = TRUE\n\n[Patterns]\nName = \"x\"\nActive = "
        "TRUE\nMatch = \"<blink>\"\nReplace = \"\"\n\n";
    // The first case cuts 14 characters, which is exactly the Replace line and the blank line
    // after it, so the text ends just after Match. The NUL bytes are built by count because a
    // string literal would end at the first one.
    const FileCase cases[] = {
        {"truncated", good.substr(0, good.size() - 14), {}, ""},
        {"binary", Binary(20000), {}, "were dropped"},
        {"NUL bytes",
         std::string("[Global]\nEnable = TRUE\n") + std::string(3, '\0') + "\n[Patterns]\n",
         {},
         "holds a NUL byte"},
        {"a 1 MB line",
         "[Global]\nAutoRun = \"" + std::string(1 << 20, 'a') + "\"\nEnable = TRUE\n",
         {},
         "longer than a line may be"},
        {"corrupt proxcert.pem",
         "[Global]\nUseSSLeay = TRUE\n",
         {{"proxcert.pem", "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n"}},
         ""},
        {"unreadable blocklist", "[Blocklists]\nList.gone = \"" + folder_list + "\"\n", {}, ""},
        {"a million-line list", "[Blocklists]\nList.big = \"" + million_list + "\"\n", {}, "", 120000},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyProcess proxy(c.config, {}, "", c.files, c.ready_ms);
        // A proxy that does not start ends the whole test here, and the cases after it are not
        // run.
        ASSERT_TRUE(proxy.ready()) << proxy.Output().substr(0, 2000);
        EXPECT_EQ(StatusThrough(proxy, origin.port()), 200) << proxy.Output().substr(0, 2000);
        if (!c.said.empty()) {
            EXPECT_TRUE(proxy.WaitForOutput(c.said, 2000)) << proxy.Output().substr(0, 2000);
        }
        // Chosen by the case's name, so renaming that entry in the table would silently skip this
        // step.
        if (std::string(c.name) == "corrupt proxcert.pem") { // a tunnel then gets an answer, not a crash
            RawConn b(test::ConnectLoopback(proxy.port()));
            ASSERT_TRUE(b.Send("CONNECT 127.0.0.1:" + std::to_string(origin.port()) + " HTTP/1.1\r\n\r\n"));
            RawMessage m;
            (void)b.ReadResponse(&m, true); // checked below: the program stays up
            // A new connection shows that the process outlived the CONNECT, whatever answer that
            // got.
            EXPECT_EQ(StatusThrough(proxy, origin.port()), 200);
        }
        EXPECT_TRUE(proxy.StoppedCleanly());
    }
}

} // namespace
} // namespace sievo
