// Everything at once, in this process (so that ThreadSanitizer sees every thread): 64 browser
// connections fetch filtered pages for 30 seconds while the configuration is loaded again by
// URL command every 100 ms, a blocklist file is rewritten and appended to, and the log is
// paused and reset. No deadlock, and every page arrives whole and filtered.

#include "config/config_load.h"
#include "filters/blocklist.h"
#include "filters/content_install.h"
#include "filters/filter_install.h"
#include "filters/info_pages.h"
#include "filters/recent_urls.h"
#include "log/log.h"
#include "proxy/proxy_install.h"
#include "support/child_process.h"
#include "support/confirmed_load.h"
#include "support/origin_server.h"
#include "support/proxy_in_process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "upstream/proxy_forward.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace sievo {
namespace {

using test::OriginServer;
using test::RawConn;
using test::RawMessage;

// Runs the proxy inside the test and lets four kinds of thread work on it until one stop flag is
// set. Browser threads send the same GET through the proxy and compare the body with a copy
// filtered beforehand, while the other three reload the configuration, edit the list file it
// names, and work the log. On the test's side they share atomics, and strings fixed before the
// threads start. The counters are judged after the join, and they also show that loads and resets
// really took place.
constexpr int kBrowsers = 64;
constexpr int kSeconds = 30;

// Counts what the log is given, keeping nothing.
class CountingSink : public LogSink {
public:
    void LogLineAdded(const char*, bool) override { lines++; }
    void LogCleared() override { resets++; }
    // Atomic because the log may call in from threads other than the one that reads the totals at
    // the end.
    std::atomic<long> lines{0}, resets{0};
};

// Adds whole rows until the text reaches 20000 bytes, so the page ends a little above that. A row
// takes about 32 bytes, which gives the pattern over 600 places to match.
std::string Page() {
    std::string s = "<html><body>\n";
    for (int i = 0; s.size() < 20000; ++i)
        s += "<p>row " + std::to_string(i) + " <b>bold</b> text</p>\n";
    return s + "</body></html>\n";
}

// Computes the expected body without the proxy. Closing tags do not contain the searched text and
// stay as they are. Old and new text are both three bytes, so the length does not change, and
// stepping by 3 moves past the text just put in.
std::string Filtered(std::string s) {
    for (size_t at = 0; (at = s.find("<b>", at)) != std::string::npos; at += 3)
        s.replace(at, 3, "<i>");
    return s;
}

void InstallAll() {
    InstallUpstreamHooks();
    InstallProxyService();
    InstallBlockListHooks();
    InitUrlList();
    InstallRecentUrlHooks();
    InstallFilterHooks();
    InstallInfoPages();
    InstallContentStages();
    InstallConfigHooks();
}

TEST(RaceStress, LoadsListEditsAndLogResetsDuringSixtyFourFilteredStreams) {
    InstallAll();
    CountingSink sink;
    ASSERT_TRUE(LogOpen(&sink));
    test::TempDir dir;
    const std::string list = dir.Write("ads.txt", "# plain list\nads.stress.invalid/\n");
    const std::string config =
        dir.Write("stress.cfg", "[Global]\nEnable = TRUE\nFilterHTML = TRUE\nFilterHeadersOut = TRUE\n"
                                "FilterHeadersIn = TRUE\n\n"
                                "[HTTP headers]\nIn = FALSE\nOut = TRUE\nKey = \"URL: Listed\"\n"
                                "URL = \"$LST(Ads)\"\nReplace = \"\\k\"\n\n"
                                "[Blocklists]\nList.Ads = \"" +
                                    list +
                                    "\"\n\n"
                                    "[Patterns]\nName = \"bold\"\nActive = TRUE\nMatch = \"<b>\"\nReplace = "
                                    "\"<i>\"\n\n");
    // Loaded before the proxy exists, so that the first page is already filtered; an unfiltered
    // one would count as broken.
    ASSERT_EQ(LoadConfig(config, IdleWait::NoPrompt), 1);

    const std::string page = Page();
    const std::string want = Filtered(page);
    // The page is captured by reference and must outlive the origin, so it is declared first.
    OriginServer origin([&](RawConn& c) {
        RawMessage m;
        while (c.ReadRequest(&m))
            if (!c.Send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                        std::to_string(page.size()) + "\r\n\r\n" + page))
                return;
    });
    test::InProcessProxy proxy;
    const std::string get = "GET http://127.0.0.1:" + std::to_string(origin.port()) +
                            "/page.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

    std::atomic<bool> stop{false};
    // Now and then the browsers hold their connections idle for a moment, so that a load
    // finds no active request and replaces the configuration under idle kept-alive threads.
    std::atomic<bool> quiet{false};
    std::atomic<long> pages{0}, broken{0}, loads{0}, loaded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kBrowsers; ++i)
        threads.emplace_back([&] {
            while (!stop) {
                // A connection carries up to 20 pages and is then replaced, so reused and fresh
                // connections both meet the reloads.
                auto b = proxy.Browser();
                for (int n = 0; n < 20 && !stop; ++n) {
                    while (quiet && !stop)
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    RawMessage m;
                    // A failed exchange counts as broken but not as a page; a reply with the wrong
                    // status or body counts as both.
                    if (!b->Send(get) || !b->ReadResponse(&m)) {
                        broken++;
                        break;
                    }
                    if (m.Status() != 200 || m.body != want) broken++;
                    pages++;
                }
            }
        });
    threads.emplace_back([&] { // the configuration, again and again
        for (int n = 0; !stop; ++n) {
            // Rounds 0, 5, 10 and so on ask for quiet and give pages in flight 150 ms to finish.
            // The flag stays up until the load has answered; the rounds between load against live
            // traffic.
            if (n % 5 == 0) {
                quiet = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
            const std::string reply =
                test::ConfirmedLoadRaw([&] { return proxy.Browser(); }, "http://load///" + config.substr(1));
            loads++;
            if (reply.find("New Config Loaded") != std::string::npos) loaded++;
            quiet = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    threads.emplace_back([&] { // the blocklist, rewritten and appended to
        for (int n = 0; !stop; ++n) {
            // Pass 10 starts the file afresh and passes 11 to 19 add host11 to host19, so it stays
            // short. The temporary stream closes at the end of its statement, before the sleep.
            if (n % 10 == 0)
                std::ofstream(list, std::ios::trunc) << "# plain list\nads.stress.invalid/\n";
            else
                std::ofstream(list, std::ios::app) << "host" << n << ".stress.invalid/\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    threads.emplace_back([&] { // the log, paused and reset
        while (!stop) {
            (void)LogPause(); // side-effects
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            (void)LogPause(); // side-effects
            LogReset();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    // The threads use this function's locals by reference, so they must be joined before it
    // returns.
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(proxy.WaitIdle(20000)) << "client threads still alive: " << proxy.Clients();
    EXPECT_GT(pages.load(), kBrowsers);
    EXPECT_EQ(broken.load(), 0) << "of " << pages.load() << " pages";
    EXPECT_GT(loads.load(), 10);
    EXPECT_GT(loaded.load(), 0) << "no load found the proxy idle";
    // A pass of the log thread sleeps 100 ms, so 30 seconds allow about 300 resets at most; the
    // bar is low to suit slow machines.
    EXPECT_GT(sink.resets.load(), 10);
    std::printf("pages %ld, loads %ld (%ld loaded), log lines %ld, resets %ld\n", pages.load(), loads.load(),
                loaded.load(), sink.lines.load(), sink.resets.load());
    LogClose();
}

} // namespace
} // namespace sievo
