/*
 * Records proxied requests in a doubly linked list that runs from newest to oldest and is guarded
 * by one recursive lock. The proxy hooks drive it: AddUrl puts an entry in front and links it with
 * its request, and the later hooks find the entry through that link to update state, reply data
 * and length. Closing breaks the link but leaves the entry as history until the capacity pushes it
 * out. Dropping an entry clears its request's link too, so later hooks for that request find
 * nothing.
 */
#include "filters/recent_urls.h"

#include <cstring>
#include <mutex>
#include <new>

#include "core/app_state.h"
#include "core/conn.h"
#include "core/request_info.h"
#include "core/session.h"
#include "proxy/proxy_hooks.h"

namespace sievo {

namespace {

// newest and oldest are both null exactly when count is 0; older leads towards oldest, newer
// towards newest.
struct RecentUrlList {
    UrlEntry* newest = nullptr;
    UrlEntry* oldest = nullptr;
    int count = 0;
    int capacity = kDefaultUrlCapacity;
};

// Static storage: usable before InitUrlList and after FreeUrlList, so a straggling client
// thread at exit finds an empty list rather than a destroyed one.
std::recursive_mutex gUrlLock;
RecentUrlList gUrls;

// Digits of a status code read; more could not be held in 16 bits.
constexpr int kStatusCodeDigits = 4;

const char* const kStateNames[kUrlStateMax + 1] = {"Eh?",    "DNS",     "Connecting", "Loading",
                                                   "Closed", "Request", "Reply",      "Retry"};

std::unique_ptr<char[]> CopyText(const char* text, std::size_t n) {
    std::unique_ptr<char[]> copy(new (std::nothrow) char[n + 1]);
    if (copy) {
        std::memcpy(copy.get(), text, n);
        copy[n] = 0;
    }
    return copy;
}

// Clears the request's link only if it still points to this entry. It reads the request, so a
// linked request must still exist.
void Unlink(UrlEntry* e) {
    if (e->request && e->request->url_entry == e) e->request->url_entry = nullptr;
    e->request = nullptr;
}

void FreeEntry(std::unique_ptr<UrlEntry> e) {
    Unlink(e.get());
}

// Caller holds the lock.
bool DropOldest() {
    UrlEntry* e = gUrls.oldest;
    if (!e) return false;
    gUrls.oldest = e->newer;
    if (gUrls.oldest)
        gUrls.oldest->older = nullptr;
    else
        gUrls.newest = nullptr;
    gUrls.count--;
    FreeEntry(std::unique_ptr<UrlEntry>(e));
    return true;
}

void DropAll() {
    while (DropOldest()) {
    }
}

// The entry of the browser conn's request, or null. Caller holds the lock.
UrlEntry* EntryOf(Conn& browser) {
    return browser.request ? browser.request->url_entry : nullptr;
}

void HookAddUrl(Conn& browser) {
    (void)AddUrl(browser); // optional
}

} // namespace

UrlListLock::UrlListLock() {
    gUrlLock.lock();
}
UrlListLock::~UrlListLock() {
    gUrlLock.unlock();
}

void InitUrlList() {
    std::lock_guard<std::recursive_mutex> hold(gUrlLock);
    DropAll();
    gUrls.capacity = kDefaultUrlCapacity;
}

void FreeUrlList() {
    std::lock_guard<std::recursive_mutex> hold(gUrlLock);
    DropAll();
}

void SetUrlCapacity(int n) {
    std::lock_guard<std::recursive_mutex> hold(gUrlLock);
    gUrls.capacity = n;
    // A negative capacity is stored as given but counts as 0 here, which empties the list.
    while (gUrls.count > (n > 0 ? n : 0))
        DropOldest();
}

int UrlCapacity() {
    std::lock_guard<std::recursive_mutex> hold(gUrlLock);
    return gUrls.capacity;
}

int UrlCount() {
    std::lock_guard<std::recursive_mutex> hold(gUrlLock);
    return gUrls.count;
}

UrlEntry* AddUrl(Conn& browser) {
    RequestInfo* r = browser.request;
    if (!r) return nullptr;
    std::lock_guard<std::recursive_mutex> hold(gUrlLock);
    // An entry still linked (a request that never reported Closed) lets go of it first, so
    // that dropping it later cannot clear the new entry's link.
    if (UrlEntry* old = r->url_entry) Unlink(old);
    r->url_entry = nullptr;
    if (gUrls.capacity <= 0 || r->Has(ReqFlags::LocalFile) || !r->url) return nullptr;

    // Without a usable url_end the URL is taken up to its ending zero.
    const std::size_t n = r->url_end && r->url_end >= r->url ? static_cast<std::size_t>(r->url_end - r->url)
                                                             : std::strlen(r->url);
    // Held by unique_ptr until the text is copied, so a failed copy frees the entry before
    // anything links to it.
    std::unique_ptr<UrlEntry> owned(new (std::nothrow) UrlEntry);
    if (!owned) return nullptr;
    owned->URL = CopyText(r->url, n);
    if (!owned->URL) return nullptr;
    UrlEntry* e = owned.release(); // the list owns it from here
    e->url_length = static_cast<std::int16_t>(n);
    e->connection = browser.ConnId;
    e->state = kUrlDns;
    e->older = gUrls.newest;
    if (gUrls.newest)
        gUrls.newest->newer = e;
    else
        gUrls.oldest = e;
    gUrls.newest = e;
    gUrls.count++;
    e->request = r;
    r->url_entry = e;
    // Capacity is at least 1 here, so the entry dropped is an older one and not e.
    if (gUrls.count > gUrls.capacity) DropOldest();
    return r->url_entry;
}

void SetUrlState(Conn& browser, int state) {
    std::lock_guard<std::recursive_mutex> hold(gUrlLock);
    UrlEntry* e = EntryOf(browser);
    if (gUrls.capacity <= 0 || !e) return;
    e->state = static_cast<std::uint8_t>(state);
    // The entry stays in the list; with the link gone, later calls for this request change nothing
    // in it.
    if (state == kUrlClosed) Unlink(e);
}

void SetUrlReply(Conn& browser, const char* content_type, std::int64_t length) {
    std::lock_guard<std::recursive_mutex> hold(gUrlLock);
    UrlEntry* e = EntryOf(browser);
    if (!e) return;
    e->content_type.reset();
    if (content_type) {
        std::size_t n = 0;
        // Cuts "text/html; charset=utf-8" to "text/html". The unsigned cast keeps bytes from 0x80
        // up from counting as blanks where char is signed.
        while (content_type[n] && content_type[n] != ';' &&
               static_cast<unsigned char>(content_type[n]) >= '!')
            n++;
        e->content_type = CopyText(content_type, n);
    }
    e->content_length = length < 0 ? 0u : static_cast<std::uint32_t>(length);
    unsigned code = 0;
    if (browser.status) {
        const char* p = browser.status->status.c_str();
        // "404 Not Found" gives 404; a status that does not start with a digit leaves 0.
        for (int i = 0; i < kStatusCodeDigits && *p >= '0' && *p <= '9'; i++, p++)
            code = code * 10 + static_cast<unsigned>(*p - '0');
    }
    e->status_code = static_cast<std::uint16_t>(code);
    e->state = kUrlLoading;
}

void SetUrlLength(Conn& browser, std::int64_t length) {
    std::lock_guard<std::recursive_mutex> hold(gUrlLock);
    if (UrlEntry* e = EntryOf(browser))
        e->content_length = length < 0 ? 0u : static_cast<std::uint32_t>(length);
}

bool DropOldestUrl() {
    std::lock_guard<std::recursive_mutex> hold(gUrlLock);
    return DropOldest();
}

// At the end the cursor is null again, so one more call starts over at the newest entry. AddUrl
// keeps no entry without a URL, so a null result means the end only.
const char* NextUrl(UrlEntry** cursor) {
    std::lock_guard<std::recursive_mutex> hold(gUrlLock);
    *cursor = *cursor ? (*cursor)->older : gUrls.newest;
    return *cursor ? (*cursor)->URL.get() : nullptr;
}

// Takes no lock, so the caller holds UrlListLock while it uses the entry.
const char* UrlStateName(const UrlEntry* entry) {
    if (!entry || entry->state > kUrlStateMax) return kStateNames[0];
    return kStateNames[entry->state];
}

void InstallRecentUrlHooks() {
    gProxyHooks.AddUrl = HookAddUrl;
    gProxyHooks.SetUrlState = SetUrlState;
    gProxyHooks.SetUrlReply = SetUrlReply;
    gProxyHooks.SetUrlLength = SetUrlLength;
    UrlCapacityHook = SetUrlCapacity;
    // Applies the configured capacity now; InitUrlList sets the default again, so it has to run
    // before this.
    SetUrlCapacity(MaxCapURL());
}

} // namespace sievo
