/*
 * Picks the external proxy for a request: the current one, the next in the list, or a match by
 * host and port. SelectProxy decides by request number whether to rotate, and RotateProxySkipping
 * walks a snapshot of the list and stores its result as the new current proxy. The two ForRequest
 * forms pass their result through PinProxy, because a raw pointer alone would not hold the entry.
 */
#include "upstream/proxy_select.h"

#include <array>
#include <chrono>

namespace sievo {

namespace {

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view start) {
    if (text.size() < start.size()) return false;
    for (std::size_t i = 0; i < start.size(); ++i)
        if (Lower(text[i]) != Lower(start[i])) return false;
    return true;
}

bool Usable(const ProxyEntry& e) {
    return !e.Has(ProxyMarks::New) && !e.Has(ProxyMarks::Bad);
}

} // namespace

ProxyRef SelectProxy(int n) {
    ProxyRef current = CurrentProxy();
    if (!current) return nullptr;
    if (!(ProxyOptions() & ProxyOption::Rotate)) return current;
    // With a count of 10, request 20 rotates and 21 keeps the current proxy, unless that one is
    // marked bad, which forces a rotation at once.
    if (n % RotateCountInUse() != 0 && !current->Has(ProxyMarks::Bad)) return current;
    return RotateProxy();
}

ProxyRef RotateProxy() {
    int skip = 0;
    if (ProxyOptions() & ProxyOption::Random) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        skip = static_cast<int>(ms.count() % RandomRotateSpan);
    }
    return RotateProxySkipping(skip);
}

ProxyRef RotateProxySkipping(int skip) {
    ProxyRef start = CurrentProxy();
    ProxyListRef list = ProxyListSnapshot();
    const auto& entries = list->entries;
    if (entries.empty()) return start;

    std::size_t at = entries.size() - 1; // a current proxy outside the list starts at the top
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == start) {
            at = i;
            break;
        }

    // Each full round meets start (or, without it, every entry) once, so this always ends.
    std::size_t steps_left = static_cast<std::size_t>(skip > 0 ? skip : 0) + entries.size() + 1;
    ProxyRef reached = start;
    while (steps_left-- > 0) {
        at = (at + 1) % entries.size();
        const ProxyRef& e = entries[at];
        // Skipped steps pass over entries without looking at their marks. Start is accepted even
        // when bad, which ends a fruitless round: with A, B and C, A current and skip 2, the walk
        // passes B and C and stops at A.
        if (skip <= 0 && (e == start || Usable(*e))) {
            reached = e;
            break;
        }
        if (skip > 0) --skip;
    }
    SetCurrentProxy(reached);
    return reached;
}

ProxyRef FindProxy(std::string_view host, int port) {
    ProxyListRef list = ProxyListSnapshot();
    for (const ProxyRef& e : list->entries) {
        if (e->Has(ProxyMarks::New)) continue;
        if (StartsWithNoCase(e->host, host) && (port == 0 || e->port == port)) return e;
    }
    return nullptr;
}

ProxyEntry* PinProxy(ProxyRef entry) {
    thread_local std::array<ProxyRef, PinnedProxiesPerThread> pins;
    thread_local std::size_t next = 0;
    ProxyEntry* raw = entry.get();
    for (const ProxyRef& pin : pins)
        if (pin.get() == raw) return raw;
    // A null entry uses no slot. The fifth different entry overwrites the first pin and drops its
    // reference.
    if (raw) {
        pins[next] = std::move(entry);
        next = (next + 1) % pins.size();
    }
    return raw;
}

ProxyEntry* SelectProxyForRequest(int n) {
    return PinProxy(SelectProxy(n));
}

ProxyEntry* FindProxyForRequest(std::string_view host, int port) {
    return PinProxy(FindProxy(host, port));
}

} // namespace sievo
