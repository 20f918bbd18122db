// Local files over the wire: the in-process proxy serves the html folder and the "file"
// command's paths to a browser connection, with the head, the 304 and the 400 page.

#include "core/app_state.h"
#include "core/settings_flags.h"
#include "platform/program_folder.h"
#include "support/proxy_in_process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace sievo {
namespace {

using test::RawConn;
using test::RawMessage;

class LocalFileServe : public ::testing::Test {
protected:
    void SetUp() override {
        saved_folder_ = ProgramFolder();
        SetProgramFolder(program_.slash());
        SettingsFlags = 0;
        program_.Write("html/page.html", "<p>local page</p>");
        files_.Write("doc.txt", "a document");
        proxy_ = std::make_unique<test::InProcessProxy>();
    }
    void TearDown() override {
        proxy_.reset();
        SetProgramFolder(saved_folder_);
    }
    RawMessage Fetch(RawConn& b, const std::string& request) {
        RawMessage m;
        EXPECT_TRUE(b.Send(request));
        EXPECT_TRUE(b.ReadResponse(&m));
        return m;
    }

    test::TempDir program_, files_;
    std::string saved_folder_;
    std::unique_ptr<test::InProcessProxy> proxy_;
};

TEST_F(LocalFileServe, ACachedFileStaysUnchangedForTheBrowser) {
    auto b = proxy_->Browser();
    RawMessage m = Fetch(*b, "GET http://sievomat.invalid/page.html HTTP/1.1\r\n\r\n");
    EXPECT_EQ(m.StartLine(), "HTTP/1.1 200 Local file");
    EXPECT_EQ(m.Header("Content-type"), "text/html");
    EXPECT_EQ(m.Header("Content-Length"), "17");
    EXPECT_EQ(m.Header("Server"), "Sievomat");
    EXPECT_FALSE(m.Header("Date").empty());
    EXPECT_EQ(m.body, "<p>local page</p>");

    // Changed on disk since, and still "not modified": the browser keeps what it has.
    program_.Write("html/page.html", "<p>changed</p>");
    std::filesystem::last_write_time(program_.path() + "/html/page.html",
                                     std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    m = Fetch(*b, "GET /page.html HTTP/1.1\r\nIf-Modified-Since: " + m.Header("Last-Modified") + "\r\n\r\n");
    EXPECT_EQ(m.StartLine(), "HTTP/1.1 304 Not Modified");
    EXPECT_EQ(m.Header("Content-Length"), "0");
    EXPECT_EQ(m.body, "");
}

TEST_F(LocalFileServe, AFileOfTheMachineRunsInAnOriginOfItsOwn) {
    const std::string doc = "http://file///" + files_.path().substr(1) + "/doc.txt";
    const struct {
        std::string request;
        bool isolated;
    } cases[] = {
        {"GET " + doc + " HTTP/1.1\r\n\r\n", true},
        {"GET " + doc + " HTTP/1.1\r\nIf-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n\r\n", true},
        {"GET http://sievomat.invalid/page.html HTTP/1.1\r\n\r\n", false}, // the proxy's own pages
    };
    for (const auto& c : cases) {
        auto b = proxy_->Browser();
        const RawMessage m = Fetch(*b, c.request);
        EXPECT_TRUE(m.Status() == 200 || m.Status() == 304) << m.head;
        EXPECT_EQ(m.Header("Content-Security-Policy"), c.isolated ? "sandbox allow-scripts" : "")
            << c.request;
        EXPECT_EQ(m.Header("X-Content-Type-Options"), c.isolated ? "nosniff" : "") << c.request;
    }
}

TEST_F(LocalFileServe, ARequestBodyIsReadSoTheConnectionStaysInStep) {
    auto b = proxy_->Browser();
    RawMessage m = Fetch(*b, "POST http://sievomat.invalid/page.html HTTP/1.1\r\nContent-Length: 11\r\n\r\n"
                             "GET /nope\r\n");
    EXPECT_EQ(m.StartLine(), "HTTP/1.1 200 Local file");
    m = Fetch(*b, "GET http://file//" + files_.path().substr(1) + "/doc.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(m.StartLine(), "HTTP/1.1 200 Local file");
    EXPECT_EQ(m.Header("Content-type"), "text/plain");
    EXPECT_EQ(m.body, "a document");
}

TEST_F(LocalFileServe, AFileThatCannotBeOpenedGetsThe400Page) {
    const struct {
        std::string url;
        std::string shown; // the name the page tells
    } cases[] = {
        {"http://sievomat.invalid/%2e%2e/default.cfg", "/../default.cfg"},
        {"http://file///" + files_.path().substr(1) + "/missing.txt", files_.path() + "/missing.txt"},
    };
    for (const auto& c : cases) {
        auto b = proxy_->Browser();
        RawMessage m = Fetch(*b, "GET " + c.url + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(m.StartLine(), "HTTP/1.1 400 Host Not Found") << c.url;
        EXPECT_NE(m.body.find("Error Opening Local File"), std::string::npos);
        EXPECT_NE(m.body.find(c.shown), std::string::npos) << m.body;
        EXPECT_TRUE(b->WaitClosed(3000));
    }
}

TEST_F(LocalFileServe, OnlyTheUserAndTheProxysOwnPagesReachLocalFiles) {
    const std::string url = "http://file///" + files_.path().substr(1) + "/doc.txt";
    const struct {
        std::string headers;
        bool served;
    } cases[] = {
        {"", true},                                                   // typed by the user
        {"Sec-Fetch-Site: none\r\n", true},                           // typed or bookmarked
        {"Referer: http://sievomat.invalid/.pinfo/lists/\r\n", true}, // the blocklist page's link
        {"Referer: http://file///home/u/index.htm\r\n", true},        // a local page's own link
        {"Sec-Fetch-Site: same-origin\r\n", true},                    // a local page's image
        {"Referer: http://evil.example/page.html\r\n", false},        // another site's page
        {"Referer: http://file.example/\r\n", false},
        {"Sec-Fetch-Site: cross-site\r\n", false}, // a page that hides its Referer
        {"Sec-Fetch-Site: same-site\r\n", false},
    };
    for (const auto& c : cases) {
        auto b = proxy_->Browser();
        RawMessage m = Fetch(*b, "GET " + url + " HTTP/1.1\r\n" + c.headers + "\r\n");
        if (c.served) {
            EXPECT_EQ(m.StartLine(), "HTTP/1.1 200 Local file") << c.headers;
            EXPECT_EQ(m.body, "a document") << c.headers;
        } else {
            EXPECT_EQ(m.StartLine(), "HTTP/1.1 400 Host Not Found") << c.headers;
            EXPECT_EQ(m.body.find("a document"), std::string::npos) << c.headers;
        }
    }
}

} // namespace
} // namespace sievo
