#pragma once
// The recent URL list: a short history of the requests served, newest first, each with the
// state of its connection and what its reply said about itself. The "urls/" info page and
// the add-URL dialog read it. It has a lock of its own; every change and every read of an
// entry happens under it, so an entry is never freed while another thread looks at it.

#include <cstdint>
#include <memory>
#include <string>

namespace sievo {

struct Conn;
struct RequestInfo;

// Capacity at start; MaxCapURL of [Global] changes it (0 or less switches the list off).
inline constexpr int kDefaultUrlCapacity = 100;
// Highest state that has a name of its own.
inline constexpr int kUrlStateMax = 7;

// The list owns its entries (older and newer are its links); only this file makes and
// frees them.
struct UrlEntry {
    std::unique_ptr<char[]> URL; // copy of the request line's URL
    std::int16_t url_length = 0;
    std::uint16_t status_code = 0;        // 0 until the reply head is read
    std::unique_ptr<char[]> content_type; // cut at the first ";" or blank; none until known
    std::uint32_t content_length = 0;
    int connection = 0; // ConnId of the request
    UrlEntry* older = nullptr;
    UrlEntry* newer = nullptr;
    RequestInfo* request = nullptr; // none once the request closed or the entry was dropped
    std::uint8_t state = 0;
};

// Empty list with the default capacity. FreeUrlList drops every entry.
void InitUrlList();
void FreeUrlList();

// Sets the capacity and drops the oldest entries the list now holds too many of.
void SetUrlCapacity(int n);
// The capacity, as [Global] writes MaxCapURL.
int UrlCapacity();
// Number of entries.
int UrlCount();

// A new newest entry for the request of the browser conn, linked with it both ways. The
// entry, or null: no request, a local file, the list switched off, memory exhausted.
[[nodiscard]] UrlEntry* AddUrl(Conn& browser);
// The state of the request's entry; Closed (4) also unlinks the two.
void SetUrlState(Conn& browser, int state);
// What the reply head says: type (cut), length (negative as 0), the status code from the
// start of the status text; the state becomes Loading.
void SetUrlReply(Conn& browser, const char* content_type, std::int64_t length);
// Sets the entry's length after the body went through (its length was not known before).
void SetUrlLength(Conn& browser, std::int64_t length);
// Drops the oldest entry. False when the list was empty.
[[nodiscard]] bool DropOldestUrl();
// Moves the cursor one entry towards older (to the newest from an empty cursor) and returns
// that entry's URL, or null at the end. Callers that look at the entry hold the lock around
// the whole walk.
const char* NextUrl(UrlEntry** cursor);
// "DNS", "Connecting", ... ; "Eh?" for a missing entry or an unknown state.
const char* UrlStateName(const UrlEntry* entry);

// Holds the list's lock for one scope (recursive).
class UrlListLock {
public:
    UrlListLock();
    ~UrlListLock();
    UrlListLock(const UrlListLock&) = delete;
    UrlListLock& operator=(const UrlListLock&) = delete;
};

// Fills the request cycle's recent URL hooks.
void InstallRecentUrlHooks();

} // namespace sievo
