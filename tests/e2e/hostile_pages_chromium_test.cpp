// Web pages in a real Chromium cannot drive the proxy: a page that embeds a load URL (and
// hides its address) loads no configuration, and a downloaded page opened through the "file"
// command cannot read other files. What the user does still works: a typed load after one
// click on the confirmation page, and the links on the proxy's own pages.

#include "support/chromium_pipe.h"
#include "support/curl.h"
#include "support/nginx_origin.h"
#include "support/proxy_process.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace sievo {
namespace {

using test::ChromiumPipe;
using test::Fetched;
using test::NginxOrigin;
using test::ProxyProcess;
using test::TempDir;

// The first configuration: a blocklist, so that the list page has a file link.
std::string StartConfig(const TempDir& files) {
    return "[Global]\nEnable = TRUE\n\n[Blocklists]\nList.pictures = \"" + files.path() +
           "/pictures.txt\"\n\n";
}

// What a hostile page would load: a filter whose $EXEC starts a program on every page.
const char kEvilConfig[] = "[Global]\nEnable = TRUE\nFilterHTML = TRUE\n\n"
                           "[Patterns]\nName = \"runs a program\"\nActive = TRUE\nLimit = 256\n"
                           "Match = \"<title>$EXEC(http://exec-ran.invalid/)\"\nReplace = \"<title>\"\n\n";

class HostilePages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(test::ChromiumPath().empty()) << "chromium is needed";
        ASSERT_TRUE(origin_.ready()) << origin_.error();
        files_.Write("pictures.txt", "# pictures\n127.0.0.1:*/img/\n");
        evil_ = files_.Write("evil.cfg", kEvilConfig);
        // The program $EXEC starts: a stand-in that notes its argument.
        ran_ = files_.path() + "/exec-ran";
        const std::string opener = files_.Write("bin/xdg-open", "#!/bin/sh\necho \"$1\" >> " + ran_ + "\n");
        chmod(opener.c_str(), 0755);
        proxy_ = std::make_unique<ProxyProcess>(
            StartConfig(files_),
            std::vector<std::string>{"PATH=" + files_.path() + "/bin:" + std::getenv("PATH")});
        ASSERT_TRUE(proxy_->ready()) << proxy_->Output();
        browser_ = std::make_unique<ChromiumPipe>(proxy_->ProxyUrl());
        ASSERT_TRUE(browser_->ready()) << browser_->Log();
    }
    void TearDown() override {
        browser_.reset();
        if (proxy_) {
            EXPECT_TRUE(proxy_->StoppedCleanly());
        }
    }
    std::string Summary() {
        return test::Curl(proxy_->ProxyUrl(), {"http://sievomat.invalid/.pinfo/"}, files_).body;
    }
    // Fetches a page with a title through the proxy, where the evil filter would act.
    void FetchTitledPage() {
        const Fetched f = test::Curl(proxy_->ProxyUrl(), {origin_.Url("/index.html")}, files_);
        EXPECT_EQ(f.status, 200);
    }
    bool ExecRan() { return !test::Slurp(ran_).empty(); }

    NginxOrigin origin_;
    TempDir files_;
    std::string evil_, ran_;
    std::unique_ptr<ProxyProcess> proxy_;
    std::unique_ptr<ChromiumPipe> browser_;
};

TEST_F(HostilePages, APageThatEmbedsALoadUrlLoadsNothing) {
    const std::string load = "http://load//" + evil_;
    origin_.Write("/attack.html", "<!DOCTYPE html><html><head><meta name=referrer content=no-referrer>"
                                  "<title>attack</title></head><body>"
                                  "<img src=\"" +
                                      load +
                                      "\" onerror=\"document.title='tried'\">"
                                      "<img src=\"" +
                                      load +
                                      "?http://127.0.0.1/\">"
                                      "<iframe src=\"" +
                                      load + "\"></iframe></body></html>");
    ASSERT_TRUE(browser_->Open(origin_.Url("/attack.html")));
    ASSERT_TRUE(browser_->WaitUntil("document.title === 'tried'")) << browser_->Eval("document.title");
    // The requests reached the proxy, which asked for the user's confirmation instead.
    EXPECT_TRUE(proxy_->WaitForOutput("Config load needs the user's confirmation")) << proxy_->Output();

    EXPECT_EQ(Summary().find("evil.cfg"), std::string::npos);
    FetchTitledPage();
    EXPECT_FALSE(ExecRan());
}

TEST_F(HostilePages, ATypedLoadWorksAfterOneClick) {
    const std::string back = origin_.Url("/index.html");
    ASSERT_TRUE(browser_->Open("http://load//" + evil_ + "?" + back));
    ASSERT_TRUE(browser_->WaitUntil("document.querySelector('#load') !== null"))
        << browser_->Eval("location.href");
    EXPECT_EQ(browser_->Eval("location.href").rfind("http://sievomat.invalid/.pinfo/load?", 0), 0u);
    EXPECT_NE(browser_->Eval("document.body.innerText").find(evil_), std::string::npos);
    EXPECT_EQ(Summary().find("evil.cfg"), std::string::npos); // not before the click

    ASSERT_TRUE(browser_->Click("#load"));
    ASSERT_TRUE(browser_->WaitUntil("location.href === " + test::JsonQuote(back)))
        << browser_->Eval("location.href");
    EXPECT_NE(Summary().find("Current Config: <b>" + evil_ + "</b>"), std::string::npos);
    // The page it went back to passed the loaded filter, which started its program.
    EXPECT_TRUE(test::WaitForFileText(ran_, "http://exec-ran.invalid/"));
}

TEST_F(HostilePages, ALocalPageCannotReadAnotherFile) {
    const std::string secret = files_.Write("secret.txt", "the user's secret");
    const std::string secret_url = "http://file//" + secret;
    const std::string page = files_.Write(
        "Downloads/page.html", "<!DOCTYPE html><html><head><meta name=referrer "
                               "content=no-referrer></head><body><p id=out></p><script>\n"
                               "const out = document.getElementById('out');\n"
                               "fetch('" +
                                   secret_url +
                                   "').then(r => r.text()).then(t => { out.textContent = 'read: ' + t; },\n"
                                   "  e => { out.textContent = 'blocked in ' + window.origin; });\n"
                                   "</script></body></html>");
    ASSERT_TRUE(browser_->Open("http://file//" + page));
    ASSERT_TRUE(browser_->WaitUntil("document.getElementById('out').textContent !== ''"));
    // The page's script ran, in an origin of its own, and could not read the other file.
    EXPECT_EQ(browser_->Eval("document.getElementById('out').textContent"), "blocked in null");

    // Typed by the user, the same file opens.
    ASSERT_TRUE(browser_->Open(secret_url));
    EXPECT_TRUE(
        browser_->WaitUntil("document.body && document.body.innerText.trim() === \"the user's secret\""))
        << browser_->Eval("document.body.innerText");
}

TEST_F(HostilePages, TheLinksOnTheProxysOwnPagesWork) {
    ASSERT_TRUE(browser_->Open("http://sievomat.invalid/.pinfo/"));
    ASSERT_TRUE(browser_->WaitUntil("document.querySelector(\"a[href='/.pinfo/lists/']\") !== null"));
    ASSERT_TRUE(browser_->Click("a[href='/.pinfo/lists/']"));
    ASSERT_TRUE(browser_->WaitUntil("document.querySelector('td.bl.c2 a') !== null"))
        << browser_->Eval("document.body.innerText");
    // The list's file opens through the "file" command.
    ASSERT_TRUE(browser_->Click("td.bl.c2 a"));
    EXPECT_TRUE(browser_->WaitUntil("location.href.startsWith('http://file//') && document.body &&"
                                    " document.body.innerText.includes('127.0.0.1:*/img/')"))
        << browser_->Eval("location.href") << browser_->Eval("document.body.innerText");
}

} // namespace
} // namespace sievo
