// Bad input for the content stages through the real program, from a scripted origin: an
// encoding that cannot be undone, corrupt brotli, truncated and damaged gzip bodies. In this process: the
// path without a decompression library, and posted form data in the log.

#include "core/settings_flags.h"
#include "filters/content_install.h"
#include "support/curl.h"
#include "support/deflate.h"
#include "support/log_capture.h"
#include "support/origin_server.h"
#include "support/proxy_in_process.h"
#include "support/proxy_process.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "transport/content_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>

namespace sievo {
namespace {

using test::OriginServer;
using test::RawConn;
using test::RawMessage;

// Sends encoded bodies from a scripted origin through the proxy and compares what arrives with the
// text they were made from. Broken encodings go through the separate program with curl. The cases
// that need a process-wide switch or the captured log use a proxy inside the test process. Both
// kinds share Origin, which picks its answer by the request's path.
std::string Gzip(const std::string& text) {
    return test::Compress(text, 31);
}

// The numbers jump about (0, 7919, and 2944 for i = 13, from 102947 % 100003), so the lines differ
// and the compressed data stays long enough to be cut or damaged in the middle.
std::string LongPage() {
    std::string s = "<html><body>\n";
    for (int i = 0; s.size() < 80000; ++i)
        s += "<p>line " + std::to_string(i * 7919 % 100003) + " of text</p>\n";
    return s + "</body></html>\n";
}

// Replies by path: the head's extra lines and the body; "close" bodies end with the
// connection instead of a length.
struct Reply {
    // Each line needs its own CRLF, as Serve appends the next header directly behind it.
    std::string headers;
    std::string body;
    bool close = false;
};

class Origin {
public:
    explicit Origin(std::map<std::string, Reply> replies)
        : replies_(std::move(replies)), server_([this](RawConn& c) { Serve(c); }) {}
    int port() const { return server_.port(); }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port()) + path;
    }

private:
    // Answers requests on one connection until the client stops or a "close" reply has been sent.
    void Serve(RawConn& c) {
        RawMessage m;
        while (c.ReadRequest(&m)) {
            std::string line = m.StartLine();
            // The path lies between the first and the last space: "GET /gzip HTTP/1.1" gives a = 4
            // and z = 9, hence "/gzip".
            size_t a = line.find(' ') + 1, z = line.rfind(' ');
            std::string path = line.substr(a, z - a);
            if (path.rfind("http://", 0) == 0) path = path.substr(path.find('/', 7));
            auto it = replies_.find(path);
            if (it == replies_.end()) {
                c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                continue;
            }
            const Reply& r = it->second;
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + r.headers;
            // The length counts the body as sent, so for an encoded page it is the compressed
            // size.
            head += r.close ? "Connection: close\r\n\r\n"
                            : "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n";
            c.Send(head + r.body);
            if (r.close) return;
        }
    }
    // Declared before server_, so it is built before the server can call Serve and destroyed after
    // the server is gone.
    std::map<std::string, Reply> replies_;
    OriginServer server_;
};

// Offering encodings by a plain header does not make curl decode them, so the tests see the body
// bytes as the proxy sent them.
test::Fetched CurlVia(const test::ProxyProcess& proxy, const std::string& url, const test::TempDir& tmp) {
    return test::Curl(proxy.ProxyUrl(), {"-H", "Accept-Encoding: gzip, br", url}, tmp, 30000);
}

TEST(ListsFaults, BadlyEncodedPagesThroughTheProgram) {
    ASSERT_FALSE(test::CurlPath().empty()) << "curl is needed";
    // The word stands at the very end, so the filter must reach the last of the decoded text to
    // change it, and the cut or damaged pages can be compared with the unfiltered text.
    const std::string page = LongPage() + "<p>the secret word</p>\n";
    const std::string gz = Gzip(page);
    std::string damaged = gz;
    // Overwrites 64 bytes from the middle on; the gzip header, the first half and the total length
    // stay as they were.
    for (size_t i = gz.size() / 2; i < gz.size() / 2 + 64; ++i)
        damaged[i] = static_cast<char>(i * 31);
    const std::string lzw = "\x1f\x9dsecret\x00\xff not really compressed";
    const std::string br = "\x1b\x03secret\x00\xff not really brotli";
    // Only the truncated reply ends with the connection. With a length the missing part would be
    // an HTTP error; this way the break shows only in the gzip data.
    Origin origin({
        {"/lzw", {"Content-Encoding: compress\r\n", lzw}},
        {"/br", {"Content-Encoding: br\r\n", br}},
        {"/gzip", {"Content-Encoding: gzip\r\n", gz}},
        {"/truncated", {"Content-Encoding: gzip\r\n", gz.substr(0, gz.size() * 6 / 10), true}},
        {"/damaged", {"Content-Encoding: gzip\r\n", damaged}},
    });
    test::ProxyProcess proxy(
        "[Global]\nEnable = TRUE\nFilterHTML = TRUE\n\n"
        "[Patterns]\nName = \"swap\"\nActive = TRUE\nMatch = \"secret\"\nReplace = \"public\"\n\n");
    ASSERT_TRUE(proxy.ready()) << proxy.Output();
    test::TempDir tmp;

    // Cannot be undone: relayed as it came, encoding and all, without filtering.
    test::Fetched b = CurlVia(proxy, origin.Url("/lzw"), tmp);
    EXPECT_EQ(b.exit, 0);
    // The body contains the word the pattern matches, so an unchanged body also proves that the
    // filter did not run.
    EXPECT_EQ(b.body, lzw);
    EXPECT_NE(b.headers.find("Content-Encoding: compress"), std::string::npos) << b.headers;

    // Corrupt brotli: nothing decodes, and the body is cut short rather than passed as whole.
    test::Fetched bad = CurlVia(proxy, origin.Url("/br"), tmp);
    // The header is already gone from the reply, so only a failed transfer can tell the client
    // that the body is missing.
    EXPECT_NE(bad.exit, 0);
    EXPECT_EQ(bad.body, "");
    EXPECT_EQ(bad.headers.find("Content-Encoding"), std::string::npos) << bad.headers;

    // Decoded, then filtered.
    std::string filtered = page;
    filtered.replace(filtered.find("secret"), 6, "public");
    test::Fetched g = CurlVia(proxy, origin.Url("/gzip"), tmp);
    EXPECT_EQ(g.exit, 0);
    EXPECT_EQ(g.body, filtered);
    EXPECT_EQ(g.headers.find("Content-Encoding"), std::string::npos) << g.headers;

    // Truncated: the text ends where the data broke off.
    test::Fetched t = CurlVia(proxy, origin.Url("/truncated"), tmp);
    // The cut keeps 60% of the compressed data, so a third of the text is a loose lower bound.
    EXPECT_GT(t.body.size(), page.size() / 3);
    EXPECT_LT(t.body.size(), page.size());
    EXPECT_EQ(page.compare(0, t.body.size(), t.body), 0);

    // Damaged: what came before the damage is intact, and the program serves on.
    test::Fetched d = CurlVia(proxy, origin.Url("/damaged"), tmp);
    // The damage begins halfway through the compressed data, well behind the first quarter of the
    // text. Nothing is expected of what follows it.
    EXPECT_EQ(d.body.substr(0, page.size() / 4), page.substr(0, page.size() / 4));
    EXPECT_EQ(CurlVia(proxy, origin.Url("/gzip"), tmp).body, filtered);

    EXPECT_TRUE(proxy.StoppedCleanly());
}

// The proxy member is built before SetUp and destroyed after TearDown, so the flags are set before
// the first request but not before the proxy exists.
class ListsInProcess : public ::testing::Test {
protected:
    void SetUp() override {
        InstallContentStages();
        SettingsFlags = kSfEnable | kSfFilterHTML | kSfFilterHeadersOut | kSfFilterHeadersIn;
    }
    void TearDown() override {
        // The switch is global to the process; resetting it here keeps it from reaching later
        // tests even when an assertion has failed.
        InflateLibraryMissing(false);
        SettingsFlags = 0;
    }
    // One request through the proxy; the reply.
    RawMessage Ask(const std::string& request) {
        // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a
        // failure the caller checks whatever m holds.
        auto b = proxy.Browser();
        EXPECT_TRUE(b->Send(request));
        RawMessage m;
        EXPECT_TRUE(b->ReadResponse(&m));
        return m;
    }
    test::InProcessProxy proxy;
};

TEST_F(ListsInProcess, WithoutTheDecompressionLibraryPagesPassEncoded) {
    test::LogCapture log({4});
    // Must come before the request. The page then has to keep both its encoding header and its
    // exact bytes, or the browser could not decode it.
    InflateLibraryMissing(true);
    const std::string gz = Gzip(LongPage());
    Origin origin({{"/gzip", {"Content-Encoding: gzip\r\n", gz}}});
    RawMessage m = Ask("GET " + origin.Url("/gzip") + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(m.Status(), 200);
    EXPECT_EQ(m.Header("Content-Encoding"), "gzip");
    EXPECT_EQ(m.body, gz);
    EXPECT_TRUE(log.Has("RFailed to load zlib.dll - can't decode page")) << log.All();
}

TEST_F(ListsInProcess, PostedFormFieldsAreLoggedOnePerLine) {
    test::LogCapture log({3});
    Origin origin({{"/form", {"", "ok"}}});
    // Three fields for three log entries: the plus sign stays undecoded, and a field with an empty
    // value is still logged.
    const std::string form = "user=jo&comment=two+words&empty=";
    RawMessage m = Ask("POST " + origin.Url("/form") +
                       " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(form.size()) + "\r\n\r\n" + form);
    EXPECT_EQ(m.body, "ok");
    for (const char* line : {"wuser=jo", "wcomment=two+words", "wempty="})
        EXPECT_TRUE(log.Has(line)) << log.All();
}

} // namespace
} // namespace sievo
