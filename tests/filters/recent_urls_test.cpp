// The recent URL list: entries and their links to requests, the capacity, what a reply head
// records, and walks and changes from several threads at once.

#include "filters/recent_urls.h"

#include "core/request_info.h"
#include "core/session.h"
#include "proxy/proxy_hooks.h" // the UrlState names

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sievo {
namespace {

// A browser conn with its own request, as a Session wires them.
struct FakeRequest {
    // browser points at the two members below, so an object must stay where it was built; tests
    // that keep several hold them by pointer.
    Conn browser;
    RequestInfo req;
    ReplyStatus reply;

    explicit FakeRequest(const std::string& url, int id = 1) {
        browser.request = &req;
        browser.status = &reply;
        browser.ConnId = id;
        // "GET " is 4 characters, so the URL starts at offset 4 of the line.
        std::snprintf(req.line, sizeof req.line, "GET %s HTTP/1.1", url.c_str());
        req.url = req.line + 4;
        // The blank after the URL is overwritten with a null, which turns the URL into a string of
        // its own inside the request line.
        req.url_end = req.url + url.size();
        *req.url_end = 0;
    }
    std::string Url() const { return req.url_entry ? req.url_entry->URL.get() : ""; }
};

// The URLs of the list from the newest, walked as the info page walks it.
std::vector<std::string> Walk() {
    // The lock covers the whole walk, because the cursor points at an entry that another thread
    // could otherwise drop. The URLs are copied, so the result stays valid after the lock is gone.
    // A null cursor starts at the newest entry.
    std::vector<std::string> urls;
    UrlListLock hold;
    UrlEntry* cursor = nullptr;
    while (const char* url = NextUrl(&cursor))
        urls.push_back(url);
    return urls;
}

// Each test starts with a new list at the default capacity, so a capacity changed by one does not
// carry over.
class RecentUrls : public ::testing::Test {
protected:
    void SetUp() override { InitUrlList(); }
    void TearDown() override { FreeUrlList(); }
};

// Request and entry point at each other while the request runs. Closing cuts both links, but the
// entry stays in the list with what it recorded.
TEST_F(RecentUrls, AnEntryFollowsItsRequestUntilItCloses) {
    FakeRequest r("http://example.invalid/a.html", 7);
    UrlEntry* e = AddUrl(r.browser);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(r.req.url_entry, e);
    EXPECT_EQ(e->request, &r.req);
    EXPECT_STREQ(e->URL.get(), "http://example.invalid/a.html");
    EXPECT_EQ(e->url_length, 29);
    EXPECT_EQ(e->connection, 7);
    EXPECT_STREQ(UrlStateName(e), "DNS");

    for (int state : {kUrlConnecting, kUrlRequest, kUrlReply}) {
        SetUrlState(r.browser, state);
        EXPECT_EQ(e->state, state);
    }
    // The status text has to be set first, since the reply report takes the code from it.
    EXPECT_TRUE(TextSet(&r.reply.status, "404 Not Found"));
    SetUrlReply(r.browser, "text/html; charset=utf-8", 1234);
    EXPECT_STREQ(UrlStateName(e), "Loading");
    EXPECT_EQ(e->status_code, 404);
    EXPECT_STREQ(e->content_type.get(), "text/html");
    EXPECT_EQ(e->content_length, 1234u);

    SetUrlState(r.browser, kUrlClosed);
    EXPECT_STREQ(UrlStateName(e), "Closed");
    EXPECT_EQ(r.req.url_entry, nullptr);
    EXPECT_EQ(e->request, nullptr);
    // Later reports of the closed request change nothing.
    SetUrlState(r.browser, kUrlRetry);
    EXPECT_STREQ(UrlStateName(e), "Closed");
    // The closed entry is still listed.
    EXPECT_EQ(Walk(), std::vector<std::string>{"http://example.invalid/a.html"});
}

TEST_F(RecentUrls, StateNames) {
    const struct {
        int state;
        const char* name;
    } cases[] = {{0, "Eh?"},     {1, "DNS"},   {2, "Connecting"}, {3, "Loading"}, {4, "Closed"},
                 {5, "Request"}, {6, "Reply"}, {7, "Retry"},      {8, "Eh?"},     {255, "Eh?"}};
    // 0, 8 and 255 lie outside the named states 1 to 7 and must still give a printable name, as
    // must a null entry.
    for (const auto& c : cases) {
        UrlEntry e;
        e.state = static_cast<std::uint8_t>(c.state);
        EXPECT_STREQ(UrlStateName(&e), c.name) << c.state;
    }
    EXPECT_STREQ(UrlStateName(nullptr), "Eh?");
}

// The type ends at the first semicolon or blank, a length of -1 is stored as 0, and an empty
// status gives code 0. A null type stores nothing, whereas an empty one stores an empty string.
TEST_F(RecentUrls, WhatTheReplyHeadRecords) {
    const struct {
        const char* status;
        const char* type;
        std::int64_t length;
        int code;
        const char* stored_type; // null: none
        unsigned stored_length;
    } cases[] = {
        {"200 OK", "image/gif", 42, 200, "image/gif", 42},
        {"200 OK", "text/html;charset=x", -1, 200, "text/html", 0}, // no Content-length
        {"301 Moved", "text/plain x", 0, 301, "text/plain", 0},
        {"", nullptr, 5, 0, nullptr, 5},
        {"99999 Odd", "", 1, 9999, "", 1}, // more digits than a code has
    };
    for (const auto& c : cases) {
        FakeRequest r("http://example.invalid/");
        UrlEntry* e = AddUrl(r.browser);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(TextSet(&r.reply.status, c.status));
        SetUrlReply(r.browser, c.type, c.length);
        EXPECT_EQ(e->status_code, c.code) << c.status;
        // The two cases need different checks, because a missing type is a null pointer and not an
        // empty string.
        if (c.stored_type)
            EXPECT_STREQ(e->content_type.get(), c.stored_type);
        else
            EXPECT_EQ(e->content_type.get(), nullptr);
        EXPECT_EQ(e->content_length, c.stored_length);
        // The request object ends with this pass of the loop while its entry stays listed, so the
        // entry must let go of it first.
        SetUrlState(r.browser, kUrlClosed);
    }
}

TEST_F(RecentUrls, TheCapacityBoundsTheList) {
    // Held by pointer so that the requests do not move when the vector grows; their entries keep
    // their addresses.
    std::vector<std::unique_ptr<FakeRequest>> reqs;
    // One more than fits: numbers 0 to 100 with a capacity of 100, so number 0 is pushed out.
    for (int i = 0; i < kDefaultUrlCapacity + 1; i++) {
        reqs.push_back(std::make_unique<FakeRequest>("http://host.invalid/" + std::to_string(i), i));
        (void)AddUrl(reqs.back()->browser); // checked
    }
    EXPECT_EQ(UrlCount(), kDefaultUrlCapacity);
    // The first request's entry went; the request goes on without one.
    EXPECT_EQ(reqs[0]->req.url_entry, nullptr);
    // Reports for a request that lost its entry must be ignored and must not disturb the entries
    // still listed.
    SetUrlState(reqs[0]->browser, kUrlLoading);
    SetUrlReply(reqs[0]->browser, "text/html", 1);
    EXPECT_EQ(Walk().front(), "http://host.invalid/100");
    EXPECT_EQ(Walk().back(), "http://host.invalid/1");

    // Lowering the capacity drops the oldest at once and unlinks their requests.
    SetUrlCapacity(3);
    EXPECT_EQ(UrlCapacity(), 3);
    EXPECT_EQ(Walk(), (std::vector<std::string>{"http://host.invalid/100", "http://host.invalid/99",
                                                "http://host.invalid/98"}));
    // With room for 3, requests 98 to 100 keep their entries and 97 is the newest to lose its own.
    EXPECT_EQ(reqs[97]->req.url_entry, nullptr);
    EXPECT_NE(reqs[98]->req.url_entry, nullptr);

    // Switched off: nothing is added and nothing recorded.
    SetUrlCapacity(0);
    EXPECT_EQ(UrlCount(), 0);
    EXPECT_EQ(reqs[100]->req.url_entry, nullptr);
    FakeRequest more("http://host.invalid/more");
    EXPECT_EQ(AddUrl(more.browser), nullptr);
    // A negative capacity switches the list off just as 0 does.
    SetUrlCapacity(-5);
    EXPECT_EQ(AddUrl(more.browser), nullptr);
    EXPECT_TRUE(Walk().empty());
}

TEST_F(RecentUrls, RequestsThatGetNoEntry) {
    FakeRequest local("http://sievomat.invalid/Errors.css");
    // The flag decides this, not the address.
    local.req.flags |= ReqFlags::LocalFile;
    EXPECT_EQ(AddUrl(local.browser), nullptr);
    Conn no_request;
    EXPECT_EQ(AddUrl(no_request), nullptr);
    // A report from a conn without a request has to return without doing anything.
    SetUrlState(no_request, kUrlClosed);
    EXPECT_EQ(UrlCount(), 0);
}

TEST_F(RecentUrls, ANewEntryForTheSameRequestReplacesTheLink) {
    // A redirected request gets a new entry; if its old one was not closed, dropping the old
    // entry later must leave the new link alone.
    FakeRequest r("http://first.invalid/");
    UrlEntry* first = AddUrl(r.browser);
    UrlEntry* second = AddUrl(r.browser);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The older entry loses its link as soon as the newer one is made, so dropping it cannot clear
    // the request's link to the newer one.
    EXPECT_EQ(first->request, nullptr);
    ASSERT_TRUE(DropOldestUrl()); // the first entry
    EXPECT_EQ(r.req.url_entry, second);
    EXPECT_TRUE(DropOldestUrl());
    EXPECT_EQ(r.req.url_entry, nullptr);
    // False says that the list was already empty.
    EXPECT_FALSE(DropOldestUrl());
}

TEST_F(RecentUrls, ClientsAddAndCloseWhileReadersWalkAndClear) {
    SetUrlCapacity(16);
    constexpr int kClients = 6;
    constexpr int kRequests = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; t++) {
        // t is captured by value, because the loop changes it while the threads are starting.
        threads.emplace_back([t] {
            for (int i = 0; i < kRequests; i++) {
                FakeRequest r("http://host" + std::to_string(t) + ".invalid/" + std::to_string(i), i);
                (void)AddUrl(r.browser); // checked
                // Another thread may drop the entry between any two of these calls, so the test
                // works through the request and never uses the entry pointer.
                SetUrlState(r.browser, kUrlConnecting);
                SetUrlReply(r.browser, "text/html", i);
                SetUrlState(r.browser, kUrlClosed);
                // Holds whether the close or a drop cut the link, and it must, as r is destroyed
                // at the end of this pass.
                EXPECT_EQ(r.req.url_entry, nullptr);
            }
        });
    }
    threads.emplace_back([] {
        for (int i = 0; i < kRequests; i++) {
            // Taken anew on each pass, so the other threads get their turn between walks.
            UrlListLock hold;
            UrlEntry* cursor = nullptr;
            int n = 0;
            while (const char* url = NextUrl(&cursor)) {
                EXPECT_EQ(std::strncmp(url, "http://host", 11), 0);
                // After NextUrl the cursor stands on the entry whose URL was just returned.
                EXPECT_NE(UrlStateName(cursor), nullptr);
                n++;
            }
            // 16 is the largest capacity in use: the changes below run from 8 to 16.
            EXPECT_LE(n, 16);
        }
    });
    threads.emplace_back([] {
        for (int i = 0; i < kRequests; i++) {
            (void)DropOldestUrl(); // checked
            SetUrlCapacity(8 + i % 9);
        }
    });
    for (auto& t : threads)
        t.join();
    // The last pass has i = 399 and sets 8 + 3 = 11, so no more than 11 entries may remain.
    EXPECT_LE(UrlCount(), UrlCapacity());
}

} // namespace
} // namespace sievo
