// The real program, nginx and curl: the info pages follow the requests and the blocklists,
// the blocklist page's file links open the list through the "file" command, and the "load"
// command loads another configuration, once the user confirmed it, and sends the browser back.

#include "support/confirmed_load.h"
#include "support/curl.h"
#include "support/nginx_origin.h"
#include "support/proxy_process.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace sievo {
namespace {

using test::Fetched;
using test::HeaderOf;
using test::NginxOrigin;
using test::ProxyProcess;
using test::RunTool;
using test::Slurp;
using test::TempDir;

// The blocklist the tests load, and a configuration that consults it for every request.
std::string ConfigWith(const TempDir& files, const std::string& extra = "") {
    return "[Global]\nEnable = TRUE\nFilterHeadersOut = TRUE\n" + extra +
           "\n[Blocklists]\nList.pictures = \"" + files.path() +
           "/pictures.txt\"\n\n"
           "[HTTP headers]\nIn = FALSE\nOut = TRUE\nKey = \"X-Listed: Mark listed URLs\"\n"
           "URL = \"$LST(pictures)\"\nReplace = \"yes\"\n\n";
}

class LocalFilesCurl : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(test::CurlPath().empty()) << "curl is needed";
        ASSERT_TRUE(origin_.ready()) << origin_.error();
        files_.Write("pictures.txt", "# pictures of the test origin\n127.0.0.1:*/img/\n~*/img/two.png\n");
        proxy_ = std::make_unique<ProxyProcess>(ConfigWith(files_));
        ASSERT_TRUE(proxy_->ready()) << proxy_->Output();
    }
    void TearDown() override {
        if (!proxy_) return;
        EXPECT_TRUE(proxy_->StoppedCleanly());
    }
    // curl through the proxy.
    Fetched Curl(const std::string& url, std::vector<std::string> extra = {}) {
        extra.push_back(url);
        Fetched f = test::Curl(proxy_->ProxyUrl(), extra, files_, 20000);
        EXPECT_EQ(f.exit, 0) << url << "\n" << f.output;
        return f;
    }
    // A load as the user makes it, the confirmation's button pressed.
    Fetched ConfirmedLoad(const std::string& url, const std::vector<std::string>& extra = {}) {
        const Fetched f = test::ConfirmedLoad(proxy_->ProxyUrl(), url, files_, extra);
        EXPECT_EQ(f.exit, 0) << url << "\n" << f.output;
        return f;
    }
    std::string Info(const std::string& path) {
        const Fetched f = Curl("http://sievomat.invalid/.pinfo/" + path);
        EXPECT_EQ(f.status, 200) << path;
        return f.body;
    }

    NginxOrigin origin_;
    TempDir files_;
    std::unique_ptr<ProxyProcess> proxy_;
};

TEST_F(LocalFilesCurl, TheInfoPagesShowRequestsListsAndHits) {
    for (const char* path : {"/img/one.gif", "/img/two.png", "/index.html", "/img/one.gif"})
        EXPECT_EQ(Curl(origin_.Url(path)).status, 200) << path;
    EXPECT_EQ(Curl("http://sievomat.invalid/Info.css").status, 200); // local: not listed

    // Newest first, each one finished, with what its reply said.
    const std::string urls = Info("urls/");
    const std::regex row(
        "<tr class='ru Closed'><td class='ru c1'>Closed</td><td class='ru c2'>\\d+</td>"
        "<td class='ru c3'>200</td><td class='ru c4'>([^<]*)</td><td class='ru c5'>(\\d+)</td>"
        "<td class='ru c6'><a class='ul' href='([^']*)'>");
    std::vector<std::string> listed;
    for (std::sregex_iterator it(urls.begin(), urls.end(), row), end; it != end; ++it)
        listed.push_back((*it)[3].str() + " " + (*it)[1].str() + " " + (*it)[2].str());
    const std::string gif_len = std::to_string(origin_.File("/img/one.gif").size());
    EXPECT_EQ(
        listed,
        (std::vector<std::string>{
            origin_.Url("/img/one.gif") + " image/gif " + gif_len,
            origin_.Url("/index.html") + " text/html " + std::to_string(origin_.File("/index.html").size()),
            origin_.Url("/img/two.png") + " image/png " + std::to_string(origin_.File("/img/two.png").size()),
            origin_.Url("/img/one.gif") + " image/gif " + gif_len,
        }))
        << urls;

    // The blocklist with its counts; its file opens through the link the page gives.
    const std::string lists = Info("lists/");
    const std::string file_link = "http://file//" + files_.path().substr(1) + "/pictures.txt";
    EXPECT_NE(
        lists.find("<tr><td class='bl c1'><a href='pictures'>pictures</a></td><td class='bl c2'><a href='" +
                   file_link + "'>pictures.txt</a></td><td class='bl c3'>2</td>"),
        std::string::npos)
        << lists;
    const Fetched file = Curl(file_link);
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, Slurp(files_.path() + "/pictures.txt"));
    EXPECT_EQ(HeaderOf(file.headers, "Content-type"), "text/plain");

    // Both pictures matched the entry; the exclusion took the second back.
    const std::string one = Info("lists/pictures");
    EXPECT_NE(one.find("<h2 class='ld'>Information for List pictures</h2>"), std::string::npos) << one;
    const auto hits = [&one](const std::string& text) {
        const std::regex item(
            "<td class='ld c3'>(\\d+)</td><td class='ld c4'>\\d+</td><td class='ld c5'>\\d+</td>"
            "<td class='ld c6'>" +
            text + "</td>");
        std::smatch m;
        return std::regex_search(one, m, item) ? std::stoi(m[1]) : -1;
    };
    EXPECT_EQ(hits("127\\.0\\.0\\.1:\\*/img/"), 3) << one;
    EXPECT_NE(one.find("<h3 class='ld'>Excluded List</h3>"), std::string::npos);
    EXPECT_EQ(hits("~\\*/img/two\\.png"), 1) << one;
}

TEST_F(LocalFilesCurl, TheLoadCommandLoadsAnotherConfigurationAndSendsTheBrowserBack) {
    const std::string other = files_.Write("other.cfg", ConfigWith(files_, "MaxCapURL = 2\n"));
    const std::string back = origin_.Url("/index.html");
    const Fetched loaded = ConfirmedLoad("http://load//" + other + "?" + back);
    EXPECT_EQ(loaded.status, 302) << loaded.headers << loaded.body;
    EXPECT_EQ(HeaderOf(loaded.headers, "Location"), back);
    EXPECT_NE(Info("").find("Current Config: <b>" + other + "</b>"), std::string::npos);

    // Following the redirect reaches the page; the new configuration keeps only two URLs.
    const Fetched followed = ConfirmedLoad("http://load//" + other + "?" + back, {"-L"});
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, origin_.File("/index.html"));
    for (const char* path : {"/img/one.gif", "/style.css", "/app.js"})
        Curl(origin_.Url(path));
    const std::string urls = Info("urls/");
    EXPECT_EQ(urls.find("/img/one.gif'"), std::string::npos) << urls;
    EXPECT_NE(urls.find("/style.css'"), std::string::npos) << urls;
    EXPECT_NE(urls.find("/app.js'"), std::string::npos) << urls;

    // Without a return URL the page tells what was loaded.
    const Fetched told = ConfirmedLoad("http://load//" + other);
    EXPECT_EQ(told.status, 500);
    EXPECT_NE(told.body.find("New Config Loaded"), std::string::npos) << told.body;
    EXPECT_NE(told.body.find(other), std::string::npos);

    // A path without the root's slash lies in the program folder (where default.cfg is).
    const Fetched def = ConfirmedLoad("http://load//default.cfg");
    EXPECT_NE(def.body.find("New Config Loaded"), std::string::npos) << def.body;
    const std::string summary = Info("");
    const std::regex current("Current Config: <b>(/[^<]*/)default\\.cfg</b>");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(summary, m, current)) << summary;
    EXPECT_NE(def.body.find(m[1].str() + "default.cfg"), std::string::npos) << def.body;
}

// curl options for more header lines than the proxy reads of one block, then the header given.
std::vector<std::string> HugeBlockThen(const std::string& header) {
    std::vector<std::string> extra;
    for (int i = 0; i < 300; ++i)
        extra.insert(extra.end(), {"-H", "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'f')});
    extra.insert(extra.end(), {"-H", header});
    return extra;
}

TEST_F(LocalFilesCurl, NothingLoadsWithoutTheUsersConfirmation) {
    const std::string other = files_.Write("other.cfg", ConfigWith(files_, "MaxCapURL = 2\n"));
    const struct {
        std::string name;
        std::vector<std::string> extra;
    } cases[] = {
        {"typed", {}},
        {"a web page asked", {"-H", "Referer: " + origin_.Url("/evil.html")}},
        {"a page that hides its address", {"-H", "Sec-Fetch-Site: cross-site"}},
        {"a page that claims to be the proxy's", {"-H", "Referer: http://sievomat.invalid/.pinfo/"}},
        {"a form post without the secret", {"-d", "key=0123"}},
    };
    for (const auto& c : cases) {
        const Fetched f = Curl("http://load//" + other, c.extra);
        EXPECT_EQ(f.status, 302) << c.name << "\n" << f.body;
        EXPECT_EQ(HeaderOf(f.headers, "Location").rfind("http://sievomat.invalid/.pinfo/load?", 0), 0u)
            << c.name;
    }
    EXPECT_EQ(Info("").find("other.cfg"), std::string::npos);
    // The page shows what would be loaded, and its button loads it.
    const Fetched page = Curl(HeaderOf(Curl("http://load//" + other).headers, "Location"));
    EXPECT_NE(page.body.find("<b>" + other + "</b>"), std::string::npos) << page.body;
    EXPECT_NE(ConfirmedLoad("http://load//" + other).body.find("New Config Loaded"), std::string::npos);
    EXPECT_NE(Info("").find("other.cfg"), std::string::npos);
}

TEST_F(LocalFilesCurl, ConfirmedLoadsThatAreRefused) {
    files_.Write("notes.txt", "[Global]\nMaxCapURL = 1\n");
    const struct {
        std::string name, url, shown;
    } cases[] = {
        {"not a configuration file", "http://load//" + files_.path() + "/notes.txt",
         "Not a configuration file"},
        {"a missing file", "http://load//" + files_.path() + "/missing.cfg", "missing.cfg"},
    };
    for (const auto& c : cases) {
        const Fetched f = ConfirmedLoad(c.url);
        EXPECT_EQ(f.status, 500) << c.name;
        EXPECT_NE(f.body.find("Error Loading Config File"), std::string::npos) << c.name << "\n" << f.body;
        EXPECT_NE(f.body.find(c.shown), std::string::npos) << c.name << "\n" << f.body;
    }
    // A header block too long to be read whole is refused before anything is asked.
    const std::string other = files_.Write("other.cfg", ConfigWith(files_));
    const Fetched huge =
        Curl("http://load//" + other, HugeBlockThen("Referer: " + origin_.Url("/evil.html")));
    EXPECT_EQ(huge.status, 500);
    EXPECT_NE(huge.body.find("The request's headers could not be read"), std::string::npos) << huge.body;
}

} // namespace
} // namespace sievo
