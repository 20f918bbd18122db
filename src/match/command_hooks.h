#pragma once
// Services above the matching engine that the $COMMANDS use and the request cycle's hooks
// (proxy/proxy_hooks.h) do not carry: the proxy lookup of $SETPROXY and the add-URL dialog.
// The layers that own them fill the hooks at start-up; an empty lookup finds no proxy. The
// add-URL dialog has a stand-in that asks through the user-interface seam, so $ADDLSTBOX
// still asks (and headless answers "Cancel") before a real dialog exists.

#include <string_view>

namespace sievo {

struct ProxyEntry;

struct CommandHooks {
    // The first list entry whose host begins with host and, when port is not 0, has that
    // port ($SETPROXY), or none.
    ProxyEntry* (*find_proxy)(std::string_view host, int port);
    // Lets the user add an entry (url, or none to start empty) to a blocklist; title may be
    // empty. Returns the blocklist add result, 0 when nothing was added.
    int (*add_url_dialog)(int list, const char* url, const char* title);
};

extern CommandHooks gCommandHooks;

// The stand-in add-URL dialog: a box with the entry and OK / Cancel; OK appends the entry
// with force.
[[nodiscard]] int SeamAddUrlDialog(int list, const char* url, const char* title);

inline ProxyEntry* HookFindProxy(std::string_view host, int port) {
    return gCommandHooks.find_proxy ? gCommandHooks.find_proxy(host, port) : nullptr;
}
[[nodiscard]] inline int HookAddUrlDialog(int list, const char* url, const char* title) {
    return (gCommandHooks.add_url_dialog ? gCommandHooks.add_url_dialog : SeamAddUrlDialog)(list, url, title);
}

} // namespace sievo
