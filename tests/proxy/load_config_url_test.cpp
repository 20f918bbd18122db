// The "load" command over the wire: only a request that carries the load secret loads; any
// other is sent to the confirmation page on the pseudo-host, whose form posts the secret to the
// same load. And the info pages answer only to the proxy's own host names.

#include "core/app_state.h"
#include "core/settings_flags.h"
#include "filters/info_pages.h"
#include "proxy/load_token.h"
#include "proxy/proxy_hooks.h"
#include "support/proxy_in_process.h"
#include "support/raw_http.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace sievo {
namespace {

using test::RawMessage;

std::mutex gLoadedLock;
// RecordLoad appends under the lock and Loaded copies under it, so the test compares a copy that a
// request being served cannot change.
std::vector<std::string> gLoaded;

// Takes the place of the real loader: it opens no file, notes the path it was handed and reports
// 1, which the proxy answers as a successful load.
int RecordLoad(const char* path) {
    std::lock_guard<std::mutex> hold(gLoadedLock);
    gLoaded.push_back(path);
    return 1;
}

class LoadByUrl : public ::testing::Test {
protected:
    void SetUp() override {
        SettingsFlags = 0;
        // The hooks are global, so they are copied before this fixture or InstallInfoPages touches
        // them. The proxy starts last, when the hooks are in place.
        saved_ = gProxyHooks;
        gProxyHooks.LoadConfig = RecordLoad;
        gProxyHooks.MainWindowBusy = nullptr;
        gProxyHooks.ShowTitle = nullptr;
        InstallInfoPages();
        gLoaded.clear();
        proxy_ = std::make_unique<test::InProcessProxy>();
    }
    void TearDown() override {
        // The proxy goes first, so that it is no longer there to use the hooks while they are put
        // back.
        proxy_.reset();
        gProxyHooks = saved_;
    }
    static std::vector<std::string> Loaded() {
        std::lock_guard<std::mutex> hold(gLoadedLock);
        return gLoaded;
    }
    RawMessage Post(const std::string& url, const std::string& body) {
        // The length is taken from the body itself, so the cut and oversized forms are still
        // complete requests.
        return proxy_->Exchange("POST " + url + " HTTP/1.1\r\nHost: load\r\n" +
                                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    RawMessage Get(const std::string& url, const std::string& host) {
        return proxy_->Exchange("GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    }

    ProxyHooks saved_;
    std::unique_ptr<test::InProcessProxy> proxy_;
};

TEST_F(LoadByUrl, OnlyTheSecretLoadsAnythingElseAsksTheUser) {
    const std::string key = LoadToken();
    // The secret is written as two hex digits for each of its bytes.
    ASSERT_EQ(key.size(), 2u * kLoadTokenBytes);
    // The host is "load" and the file name follows two slashes: "//" and "/tmp/x.cfg" give the
    // three in a row. The confirmation address carries the same name after its question mark.
    const std::string url = "http://load///tmp/x.cfg";
    const std::string confirm = "http://sievomat.invalid/.pinfo/load?/tmp/x.cfg";
    // The cut secret lacks only its first digit. The last row has the right secret at the front,
    // but the 600 characters behind it make the body too large, so it is treated like a request
    // without one.
    const struct {
        std::string name;
        std::string method, url, body;
        std::string location; // empty: loaded
    } cases[] = {
        {"typed", "GET", url, "", confirm},
        {"typed with a return URL", "GET", url + "?http://h.example/a?b=1", "",
         confirm + "?http://h.example/a?b=1"},
        {"a secret in the URL is no secret", "GET", url + "?key=" + key, "", confirm + "?key=" + key},
        {"a wrong secret", "POST", url, "key=" + std::string(key.size(), '0'), confirm},
        {"a cut secret", "POST", url, "key=" + key.substr(1), confirm},
        {"another field", "POST", url, "token=" + key, confirm},
        {"the secret", "POST", url, "key=" + key, ""},
        {"the secret among other fields", "POST", url, "a=1&key=" + key + "&b=2", ""},
        {"a body too large to be a form", "POST", url, "key=" + key + "&" + std::string(600, 'x'), confirm},
    };
    for (const auto& c : cases) {
        gLoaded.clear();
        const RawMessage m = c.method == "GET" ? Get(c.url, "load") : Post(c.url, c.body);
        if (c.location.empty()) {
            // A successful load without a return URL is answered with a page of status 500, so the
            // text is what tells it from a failure.
            EXPECT_EQ(m.Status(), 500) << c.name;
            EXPECT_NE(m.body.find("New Config Loaded"), std::string::npos) << c.name << "\n" << m.body;
            // Comparing the whole list also shows that the load ran exactly once.
            EXPECT_EQ(Loaded(), std::vector<std::string>{"/tmp/x.cfg"}) << c.name;
        } else {
            EXPECT_EQ(m.Status(), 302) << c.name << "\n" << m.head;
            EXPECT_EQ(m.Header("Location"), c.location) << c.name;
            EXPECT_TRUE(Loaded().empty()) << c.name;
        }
    }
    // Not a configuration file: refused whatever the request carries.
    const RawMessage notes = Post("http://load///tmp/notes.txt", "key=" + key);
    // The refusal has status 500 as well; its text and the empty list set it apart from a load.
    EXPECT_EQ(notes.Status(), 500);
    EXPECT_NE(notes.body.find("Not a configuration file"), std::string::npos) << notes.body;
    EXPECT_TRUE(Loaded().empty());
}

// Follows the whole path a user takes: the redirect, the page, then the form's own address and
// secret sent back. The name stays encoded as my%20dir in addresses and is decoded to "my dir" on
// the page and for the loader.
TEST_F(LoadByUrl, TheConfirmationPagePostsTheSecretToTheSameLoad) {
    const RawMessage asked = Get("http://load///tmp/my%20dir/x.cfg?http://back.example/", "load");
    ASSERT_EQ(asked.Status(), 302) << asked.head;
    const RawMessage page = Get(asked.Header("Location"), "sievomat.invalid");
    ASSERT_EQ(page.Status(), 200) << page.head << page.body;
    // No other site may frame it (a click on a hidden button) or learn its address.
    EXPECT_EQ(page.Header("X-Frame-Options"), "DENY");
    EXPECT_EQ(page.Header("Content-Security-Policy"), "frame-ancestors 'none'");
    EXPECT_EQ(page.Header("Referrer-Policy"), "no-referrer");
    EXPECT_NE(page.body.find("<b>/tmp/my dir/x.cfg</b>"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("<b>http://back.example/</b>"), std::string::npos) << page.body;

    std::smatch form;
    // Group 1 is the form's address and group 2 the secret. The pattern wants the hidden field
    // directly after the form tag, so a change in the page's layout fails here.
    const std::regex form_re("<form method=\"post\" action=\"([^\"]*)\">\r\n"
                             "<input type=\"hidden\" name=\"key\" value=\"([0-9a-f]*)\">");
    ASSERT_TRUE(std::regex_search(page.body, form, form_re)) << page.body;
    EXPECT_EQ(form[1].str(), "http://load///tmp/my%20dir/x.cfg?http://back.example/");
    EXPECT_EQ(form[2].str(), LoadToken());

    const RawMessage loaded = Post(form[1].str(), "key=" + form[2].str());
    // With a return URL, success is a redirect to it instead of the page with status 500.
    EXPECT_EQ(loaded.Status(), 302) << loaded.head;
    EXPECT_EQ(loaded.Header("Location"), "http://back.example/");
    EXPECT_EQ(Loaded(), std::vector<std::string>{"/tmp/my dir/x.cfg"});
}

// Decoded, the file name holds a quote and a <b> tag, and the return URL tries to close the
// attribute and open a script. In the form's address the name must keep its percent codes, while
// the return URL's quote and angle brackets become entities.
TEST_F(LoadByUrl, TheConfirmationPageEscapesWhatTheAddressSays) {
    const RawMessage page = Get(
        "http://sievomat.invalid/.pinfo/load?/tmp/a%22%3Cb%3E.cfg?http://x/\"><script>", "sievomat.invalid");
    ASSERT_EQ(page.Status(), 200);
    EXPECT_EQ(page.body.find("<script>"), std::string::npos) << page.body;
    // Would match if the return URL were shown in bold without escaping.
    EXPECT_EQ(page.body.find("<b>\"><"), std::string::npos) << page.body;
    EXPECT_NE(
        page.body.find("action=\"http://load///tmp/a%22%3Cb%3E.cfg?http://x/&quot;&gt;&lt;script&gt;\""),
        std::string::npos)
        << page.body;
    // Without a rooted file name there is nothing to confirm: the summary.
    const RawMessage summary = Get("http://sievomat.invalid/.pinfo/load?x.cfg", "sievomat.invalid");
    EXPECT_NE(summary.body.find("Sievomat Internal Info"), std::string::npos) << summary.body;
    EXPECT_EQ(summary.body.find("<form"), std::string::npos);
}

TEST_F(LoadByUrl, InfoPagesAnswerOnlyTheProxysOwnNames) {
    const std::string port = std::to_string(proxy_->port());
    const struct {
        std::string line, host;
        int status;
    } cases[] = {
        {"GET http://sievomat.invalid/.pinfo/ HTTP/1.1", "sievomat.invalid", 200},
        {"GET http://SIEVOMAT.invalid:8000/.pinfo/ HTTP/1.1", "SIEVOMAT.invalid:8000", 200},
        {"GET http://localhost:" + port + "/.pinfo/ HTTP/1.1", "localhost:" + port, 200},
        {"GET /.pinfo/ HTTP/1.1", "localhost:" + port, 200},
        {"GET /.pinfo/urls/ HTTP/1.1", "127.0.0.1:" + port, 200},
        {"GET /.pinfo/ HTTP/1.1", "sievomat.invalid", 200},
        // A name made to point at this machine: its page could read the answer.
        {"GET /.pinfo/urls/ HTTP/1.1", "rebound.example:" + port, 403},
        {"GET /.pinfo/load?/tmp/x.cfg HTTP/1.1", "rebound.example:" + port, 403},
        {"GET /.pinfo/ HTTP/1.1", "localhost:1", 403},
        {"GET /.pinfo/ HTTP/1.1", "localhost", 403},
        {"GET /.pinfo/ HTTP/1.1", "sievomat.invalid.example", 403},
        {"GET /.pinfo/ HTTP/1.1", "", 403},
    };
    for (const auto& c : cases) {
        // An empty host leaves the header out altogether instead of sending it blank.
        const std::string host = c.host.empty() ? "" : "Host: " + c.host + "\r\n";
        const RawMessage m = proxy_->Exchange(c.line + "\r\n" + host + "\r\n");
        EXPECT_EQ(m.Status(), c.status) << c.line << " / " << c.host;
        // The phrase must be there exactly when the status is 200, so a 403 that still carried the
        // page would fail.
        EXPECT_EQ(m.body.find("What the Sievomat is thinking") != std::string::npos, c.status == 200)
            << c.line;
    }
}

} // namespace
} // namespace sievo
