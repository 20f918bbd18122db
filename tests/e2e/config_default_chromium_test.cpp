// The shipped default configuration is safe to leave on: ordinary pages (forms, scripts, inline
// SVG, frames, a compressed page) render their content in Chromium through it, while its
// filters take out what they are meant to.

#include "support/child_process.h"
#include "support/chromium.h"
#include "support/free_port.h"
#include "support/nginx_origin.h"
#include "support/proxy_process.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace sievo {
namespace {

// The shipped file, with its lists named where the build keeps them (the test's program
// folder holds only the configuration and the html folder).
std::string ShippedConfig() {
    std::string text = test::ReadFile(std::string(SIEVOMAT_SOURCE_DIR) + "/data/default.cfg");
    // The opening quote is part of the search text, so a match is found just where a quoted value
    // starts with this folder.
    const std::string rel = "\"..\\lists/";
    // Each round searches from the start again. It ends because a replaced name no longer begins
    // with the relative folder: "..\lists/x.txt" turns into the full path of data/lists/x.txt.
    for (std::size_t at; (at = text.find(rel)) != std::string::npos;)
        text.replace(at, rel.size(), "\"" + std::string(SIEVOMAT_SOURCE_DIR) + "/data/lists/");
    return text;
}

// Returns the page as it stands after its scripts have run, so the tests can look for text that a
// script put in. The time budget is virtual: timers are run ahead instead of being waited for. A
// failed run is reported, and its output is still returned.
std::string DumpDom(const std::string& proxy_url, const std::string& url) {
    test::ToolResult r = test::ChromiumDumpDom(proxy_url, url, {"--virtual-time-budget=3000"});
    EXPECT_EQ(r.exit, 0) << r.output;
    return r.output;
}

// Both tests use these pages. Many carry a text such as "not ready" that a script replaces, which
// makes a script broken by a filter visible in the result. They also hold markup that resembles
// what the filters remove but has to stay.
void WritePages(const test::NginxOrigin& origin) {
    auto put = [&](const std::string& name, const std::string& text) { origin.Write("/" + name, text); };
    // The text area mentions width=1 height=1 as plain words, and the submit button is a 1 by 1
    // image. Neither is a tracking image, so both must come through.
    put("forms.html",
        "<!DOCTYPE html><html><head><title>Forms</title></head>\n"
        "<body onload=\"document.getElementById('state').textContent='form ready'\">\n"
        "<form id=\"f\" action=\"/post\" method=\"post\" onsubmit=\"return check(this)\">\n"
        "<label>Mail <input type=\"email\" name=\"email\" value=\"a@b.example\" required></label>\n"
        "<select name=\"size\"><option value=\"1\">Small</option><option selected>Large "
        "size</option></select>\n"
        "<textarea name=\"note\">Typed &lt;b&gt;text&lt;/b&gt; with width=1 height=1</textarea>\n"
        "<input type=\"image\" src=\"/img/one.gif\" width=\"1\" height=\"1\" alt=\"go\">\n"
        "<button type=\"submit\">Send it</button></form>\n"
        "<p id=\"state\">not ready</p>\n"
        "<script>function check(f){return f.email.value.indexOf('@')>0 && 1<2;}</script>\n"
        "</body></html>\n");
    // The first script holds an image tag and split script tags inside strings, which must not be
    // taken for markup. The list has 3 items and the loop adds 0, 1 and 2, so the expected result
    // is 6. Of the two 1 by 1 images at the end, the one from another host has to go and the
    // page's own has to stay.
    put("scripts.html",
        "<!DOCTYPE html><html><head><title>Scripts</title>\n"
        "<script>var tags = '<img src=\"/x.gif\" width=\"1\" height=\"1\">' + '<scr' + 'ipt></scr' + "
        "'ipt>';\n"
        "  window.opened = typeof window.open;</script>\n"
        "<script type=\"module\">document.documentElement.dataset.module = 'ran';</script>\n"
        "<script type=\"application/json\" id=\"data\">{\"list\": [1, 2, 3], \"html\": "
        "\"<b>x</b>\"}</script>\n"
        "<script src=\"https://securepubads.g.doubleclick.net/tag/js/gpt.js\" async></script>\n"
        "</head><body class=\"page\" onunload=\"window.open('http://popup.invalid/')\">\n"
        "<div id=\"out\">script did not run</div>\n"
        "<noscript><p>Scripts are off</p></noscript>\n"
        "<script>\n"
        "  var n = JSON.parse(document.getElementById('data').textContent).list.length;\n"
        "  for (var i = 0; i < 3 && n > 0; i++) n += i;\n"
        "  document.getElementById('out').textContent = 'script result ' + n + ' ' + window.opened;\n"
        "</script>\n"
        "<img src=\"http://pixel.tracker.invalid/p.gif?id=1\" width=\"1\" height=\"1\" alt=\"\">\n"
        "<img src=\"/img/two.png\" width=\"1\" height=\"1\" id=\"own-pixel\" alt=\"own\">\n"
        "</body></html>\n");
    // The svg image element is 1 by 1 too, but it is a drawing and not an img tag. The script
    // counts the circles, so a damaged drawing would show as a number other than 3.
    put("svg.html",
        "<!DOCTYPE html><html><head><title>SVG</title><style>circle{fill:#36c}</style></head><body>\n"
        "<svg id=\"pic\" width=\"120\" height=\"40\" viewBox=\"0 0 120 40\" "
        "xmlns=\"http://www.w3.org/2000/svg\">\n"
        "<circle cx=\"20\" cy=\"20\" r=\"10\"/><circle cx=\"60\" cy=\"20\" r=\"10\"/>"
        "<circle cx=\"100\" cy=\"20\" r=\"10\"/>\n"
        "<image href=\"/img/one.gif\" width=\"1\" height=\"1\"/><text x=\"5\" y=\"38\">Inline SVG "
        "text</text></svg>\n"
        "<p id=\"count\">no count</p>\n"
        "<script>document.getElementById('count').textContent = 'circles: ' + "
        "document.querySelectorAll('#pic circle').length;</script>\n"
        "</body></html>\n");
    // Under /gz/ nginx compresses the page: the filters work on the decoded text.
    put("gz/frames.html",
        "<!DOCTYPE html><html><head><title>Frames</title></head><body>\n"
        "<p id=\"from-frame\">frame did not run</p>\n"
        "<iframe id=\"child\" src=\"/gz/child.html\" width=\"200\" height=\"100\"></iframe>\n"
        "<iframe srcdoc=\"&lt;p&gt;inline frame&lt;/p&gt;\" title=\"inline\"></iframe>\n"
        "<iframe src=\"https://tpc.googlesyndication.com/safeframe/1-0-40/html/container.html\" "
        "width=\"300\" "
        "height=\"250\"></iframe>\n"
        "</body></html>\n");
    // The dumped page does not include the contents of its frames, so the child reports by
    // changing a paragraph in its parent. That works because both come from the same origin.
    put("gz/child.html",
        "<!DOCTYPE html><html><body><p>child</p><script>"
        "parent.document.getElementById('from-frame').textContent = 'frame ran';</script></body></html>\n");
}

TEST(DefaultConfigChromium, OrdinaryPagesStillRenderAndTheFiltersWork) {
    // A missing browser fails the test; it is not skipped.
    ASSERT_FALSE(test::ChromiumPath().empty()) << "chromium is needed";
    test::NginxOrigin origin;
    ASSERT_TRUE(origin.ready()) << origin.error();
    WritePages(origin);
    test::ProxyProcess proxy(ShippedConfig());
    ASSERT_TRUE(proxy.ready()) << proxy.Output();

    const std::string forms = DumpDom(proxy.ProxyUrl(), origin.Url("/forms.html"));
    // The text area is expected with its entities because the browser escapes the text again when
    // it writes the page out.
    for (const char* text : {"form ready", "name=\"email\"", "Large size", "Send it", "type=\"image\"",
                             "Typed &lt;b&gt;text&lt;/b&gt; with width=1 height=1"})
        EXPECT_NE(forms.find(text), std::string::npos) << text << "\n" << forms;

    const std::string scripts = DumpDom(proxy.ProxyUrl(), origin.Url("/scripts.html"));
    // The body tag is compared whole: the unload handler must be gone while the class beside it is
    // kept.
    for (const char* text : {"script result 6 function", "data-module=\"ran\"", "id=\"own-pixel\"",
                             "<body class=\"page\">", "Scripts are off"})
        EXPECT_NE(scripts.find(text), std::string::npos) << text << "\n" << scripts;
    // None of these texts occurs in a part of the page that should stay, so finding one means a
    // filter missed its target.
    for (const char* gone : {"doubleclick", "pixel.tracker.invalid", "onunload", "popup.invalid"})
        EXPECT_EQ(scripts.find(gone), std::string::npos) << gone << "\n" << scripts;

    const std::string svg = DumpDom(proxy.ProxyUrl(), origin.Url("/svg.html"));
    for (const char* text : {"circles: 3", "Inline SVG text", "<image href=\"/img/one.gif\""})
        EXPECT_NE(svg.find(text), std::string::npos) << text << "\n" << svg;

    const std::string frames = DumpDom(proxy.ProxyUrl(), origin.Url("/gz/frames.html"));
    for (const char* text : {"frame ran", "id=\"child\"", "title=\"inline\""})
        EXPECT_NE(frames.find(text), std::string::npos) << text << "\n" << frames;
    // The frame from the ad host is gone, while the two harmless frames checked above are still
    // there.
    EXPECT_EQ(frames.find("googlesyndication"), std::string::npos) << frames;

    // The page was compressed on the way, and the filters saw it decoded.
    EXPECT_NE(origin.AccessLog().find("\"GET /gz/child.html HTTP/1.1\" 200"), std::string::npos)
        << origin.AccessLog();
    EXPECT_TRUE(proxy.StoppedCleanly());
}

// As ./run.sh starts it: no --home, so the program folder is the build's, with the shipped
// default.cfg and its lists beside the program.
TEST(DefaultConfigChromium, TheProgramInItsOwnFolderStartsWithTheShippedSet) {
    ASSERT_FALSE(test::ChromiumPath().empty()) << "chromium is needed";
    test::NginxOrigin origin;
    ASSERT_TRUE(origin.ready()) << origin.error();
    WritePages(origin);
    // Serves as home and runtime folder of the program, so the settings of the user running the
    // test stay out of it. The log is kept here too.
    test::TempDir run;
    const int port = test::FreePort();
    const std::string log = run.path() + "/proxy.log";
    // With exec the program replaces the shell, so the signal and the exit status at the end of
    // the test belong to the program itself.
    test::ChildProcess proxy({"/bin/sh", "-c", "exec \"$0\" \"$@\" >" + log + " 2>&1",
                              std::string(SIEVOMAT_BIN_DIR) + "/sievomat", "--headless", "--log=full",
                              "--port", std::to_string(port)},
                             {"HOME=" + run.path(), "XDG_RUNTIME_DIR=" + run.path()});
    bool ready = false;
    // Reads the log every 20 ms until the program says it is listening, for at most 10 seconds.
    // The browser must not start sooner, as its connection to the proxy would be refused.
    for (long long until = test::NowMs() + 10000; !ready && test::NowMs() < until;) {
        ready = test::ReadFile(log).find("Listening on port " + std::to_string(port)) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(ready) << test::ReadFile(log);

    const std::string scripts =
        DumpDom("http://127.0.0.1:" + std::to_string(port), origin.Url("/scripts.html"));
    // Shows that the page was really rendered. Without it, an empty page would also pass the next
    // check.
    EXPECT_NE(scripts.find("script result 6 function"), std::string::npos) << scripts;
    EXPECT_EQ(scripts.find("doubleclick"), std::string::npos) << scripts;
    // The log names the filter that acted, so the ad script is missing because it was removed and
    // not because it failed to load.
    EXPECT_NE(test::ReadFile(log).find(": Ad scripts: scripts from listed ad hosts removed"),
              std::string::npos)
        << test::ReadFile(log);
    // A request to end must lead to an orderly exit with status 0 within 15 seconds.
    proxy.Signal(SIGTERM);
    EXPECT_EQ(proxy.Wait(15000), 0);
}

} // namespace
} // namespace sievo
