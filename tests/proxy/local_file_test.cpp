// Which file a local request opens: the html folder on the pseudo-host, any absolute path
// through the "file" command, folders' index files, and the names that are refused.

#include "proxy/local_file.h"

#include "core/app_state.h"
#include "core/header_node.h"
#include "core/session.h"
#include "core/settings_flags.h"
#include "platform/program_folder.h"
#include "proxy/url_parse.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace sievo {
namespace {

TEST(LocalContentType, FromTheSystemsTable) {
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"/Errors.css", "text/css"},
        {"/ProxyLogo.JPG", "image/jpeg"}, // extensions compare without case
        {"/killed.gif", "image/gif"},
        {"/page.html", "text/html"},
        {"/a/b.jpeg", "image/jpeg"},
        {"/a/", "text/html"},         // a folder
        {"/README", "text/html"},     // no extension
        {"/x.y/README", "text/html"}, // the dot belongs to a folder
        {"/notes.zzq", "text/plain"}, // an extension the table does not know
        {"/archive.tar.gz", "application/gzip"},
        {"/fonts/face.woff2", "font/woff2"}, // longer than three letters
        {"/site.webmanifest", "application/manifest+json"},
        {"/archive.notanextension", "text/plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalContentType(c.path), c.type) << c.path;
}

// A program folder with an html folder, and a folder elsewhere for the "file" command.
class OpenLocalFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_folder_ = ProgramFolder();
        SetProgramFolder(program_.slash());
        SettingsFlags = 0;
        gApp.UCPrefix.clear();
        Port = 8080;
        program_.Write("default.cfg", "secret");
        program_.Write("html/Errors.css", "css");
        program_.Write("html/index.html", "root index");
        program_.Write("html/sub/index.htm", "sub index");
        program_.Write("html/sub/other.txt", "other");
        program_.Write("html/empty/readme.txt", "no index here");
        program_.Write("html/" + std::string(254, 'n'), "long name");
        program_.Write("html/" + std::string(255, 'n'), "too long");
        files_.Write("a.htm", "a page");
        files_.Write("two words.txt", "spaced");
        files_.Write("folder/index.txt", "txt index");
        files_.Write("folder/index.html", "html index");
        files_.Write("folder/INDEX.aaa/keep", "a folder named like an index file");
        files_.Write("CON", "device name");
        files_.Write("backaux", "ends in a device name");
        mkfifo((files_.path() + "/pipe").c_str(), 0600);

        s.remote.request = s.client.request = &s.req;
        s.remote.status = s.client.status = &s.reply;
        s.remote.socket = &s.remote_socket;
    }
    void TearDown() override {
        (void)FileClose(s.remote); // closing
        SetProgramFolder(saved_folder_);
    }

    // Parses the request line and opens its file; the file's text, or "(refused)".
    std::string Open(const std::string& url) {
        (void)FileClose(s.remote); // closing
        HeaderFreeAll(s.remote.headers);
        std::snprintf(s.line, sizeof s.line, "GET %s HTTP/1.1\r\n", url.c_str());
        if (!ParseRequestLine(s) || !s.req.Has(ReqFlags::LocalFile)) return "(not local)";
        if (!OpenLocalFile(s.remote)) return "(refused)";
        std::string text;
        char buf[64];
        for (int n; (n = FileRead(s.remote, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        return text;
    }
    // The "file" command's form of a path in the files folder.
    std::string FileUrl(const std::string& name, const char* slashes = "///") const {
        return std::string("http://file") + slashes + files_.path().substr(1) + "/" + name;
    }

    test::TempDir program_, files_;
    std::string saved_folder_;
    Session s;
};

TEST_F(OpenLocalFileTest, ThePseudoHostServesTheHtmlFolder) {
    const struct {
        std::string url;
        std::string text;
    } cases[] = {
        {"http://sievomat.invalid/Errors.css", "css"},
        {"http://SIEVOMAT.invalid/Errors.css", "css"},
        {"/Errors.css", "css"},                      // a path-only request line
        {"http://localhost:8080/Errors.css", "css"}, // localhost on the proxy's own port
        {"http://sievomat.invalid/", "(not local)"}, // the root is the home page
        {"http://sievomat.invalid/index.html", "root index"},
        {"http://sievomat.invalid/sub/", "sub index"},
        {"http://sievomat.invalid/sub/other%2Etxt", "other"},
        {"http://sievomat.invalid/empty/", "(refused)"}, // a folder without an index file
        {"http://sievomat.invalid/missing.css", "(refused)"},
        {"http://sievomat.invalid/../default.cfg", "(refused)"},
        {"http://sievomat.invalid/%2E%2E/default.cfg", "(refused)"},
        {"http://sievomat.invalid/sub/..", "(refused)"},
        {"http://sievomat.invalid/" + std::string(254, 'n'), "long name"},
        {"http://sievomat.invalid/" + std::string(255, 'n'), "(refused)"}, // the name is 256 with its "/"
    };
    for (const auto& c : cases)
        EXPECT_EQ(Open(c.url), c.text) << c.url;
}

TEST_F(OpenLocalFileTest, TheFileCommandServesAbsolutePaths) {
    const struct {
        std::string url;
        std::string text;
    } cases[] = {
        {FileUrl("a.htm"), "a page"},
        {FileUrl("a.htm", "//"), "a page"}, // the link the blocklist page writes
        {"file://" + files_.path() + "/a.htm", "a page"},
        {FileUrl("two%20words.txt"), "spaced"},
        {FileUrl("folder/"), "html index"}, // the lowest of the index names
        {FileUrl("folder"), "(refused)"},   // a folder is no file
        {FileUrl("CON"), "(refused)"},
        {FileUrl("backaux"), "(refused)"},
        {FileUrl("pipe"), "(refused)"}, // and the test does not hang on it
        {FileUrl("missing"), "(refused)"},
        {"http://file///dev/zero", "(refused)"},
        {"http://file///dev/null", "(refused)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Open(c.url), c.text) << c.url;
}

TEST_F(OpenLocalFileTest, ThePseudoHostServesTheCaCertificateAlone) {
    EXPECT_EQ(Open("http://sievomat.invalid/proxcert.crt"), "(refused)"); // none made yet
    program_.Write("proxcert.crt", "-----BEGIN CERTIFICATE-----");
    program_.Write("proxcert.pem", "-----BEGIN PRIVATE KEY-----");
    EXPECT_EQ(Open("http://sievomat.invalid/proxcert.crt"), "-----BEGIN CERTIFICATE-----");
    EXPECT_EQ(HeaderFind(s.remote.headers, "Content-type")->value.view(), "application/x-x509-ca-cert");
    EXPECT_EQ(Open("http://sievomat.invalid/proxcert.pem"), "(refused)");
    EXPECT_EQ(Open("http://sievomat.invalid/%2e%2e/proxcert.pem"), "(refused)");
}

TEST_F(OpenLocalFileTest, TheHeadDescribesTheFile) {
    ASSERT_EQ(Open("http://sievomat.invalid/Errors.css"), "css");
    const HeaderNode* type = HeaderFind(s.remote.headers, "Content-type");
    const HeaderNode* length = HeaderFind(s.remote.headers, "Content-Length");
    const HeaderNode* modified = HeaderFind(s.remote.headers, "Last-Modified");
    ASSERT_TRUE(type && length && modified);
    EXPECT_EQ(type->value.view(), "text/css");
    EXPECT_EQ(length->value.view(), "3");
    EXPECT_EQ(modified->value.view().substr(modified->value.length - 4), " GMT");
    // An index file is typed by its own name.
    ASSERT_EQ(Open(FileUrl("folder/")), "html index");
    EXPECT_EQ(HeaderFind(s.remote.headers, "Content-type")->value.view(), "text/html");
}

} // namespace
} // namespace sievo
