/*
 * Answers requests for the proxy's own pages and builds the summary and the recent URL table.
 * ServeInfoPage first checks that the request was addressed to the proxy itself, then picks a page
 * from the path. Apart from the home page and the load confirmation, a page is collected in one
 * TextBuf between kPageHead and kPageEnd and sent with a single write. A body function that
 * returns 0 has added nothing, so the summary can take its place in the same buffer.
 */
#include "filters/info_pages.h"

#include <cstring>
#include <string>

#include "core/app_state.h"
#include "core/header_node.h"
#include "core/session.h"
#include "core/version.h"
#include "filters/home_page.h"
#include "filters/recent_urls.h"
#include "proxy/con_count.h"
#include "proxy/error_page.h"
#include "proxy/load_confirm.h"
#include "proxy/pool.h"
#include "proxy/proxy_hooks.h"
#include "text/string_helpers.h"
#include "text/text_buf.h"
#include "transport/header_write.h"

namespace sievo {

namespace {

// Holds the HTTP header as well as the start of the HTML, so it must be the first text in the
// buffer. No length is sent: the end of the connection marks the end of the page.
const char kPageHead[] = "HTTP/1.1 200 OK\r\nCache-control: no-cache\r\n"
                         "Content-type: text/html\r\nConnection: close\r\n\r\n"
                         "<html>\r\n<head>\r\n<title>What the Sievomat is thinking...</title>\r\n"
                         "<LINK REL=\"stylesheet\" type=\"text/css\" href=\"/Info.css\">\r\n"
                         "</head>\r\n<body>\r\n";
const char kPageEnd[] = "\r\n</body>\r\n</html>\r\n";

// The six columns must stay in the order in which InfoRecentUrls writes its cells.
const char kUrlsHead[] = "<h2 class='ru'>Recent URLs</h2>\r\n<table class='ru'>\r\n"
                         "<tr><td class='ru th c1' title='Connection state'>State</td>"
                         "<td class='ru th c2' title='Connection number (from log window)'>Con</td>"
                         "<td class='ru th c3' title='Server Return Code'>Code</td>"
                         "<td class='ru th c4' title='URL Content-Type'>Type</td>"
                         "<td class='ru th c5' title='URL Content-Length'>Length</td>"
                         "<td class='ru th c6'>URL</td></tr>\r\n";

// Only text is folded to lower case, so prefix must be given in lower case: "URLS/" matches
// "urls/", but a prefix "URLS/" would match nothing.
bool StartsNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); i++) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// The path after "/.pinfo/", "%XX" decoded.
std::string InfoPath(const RequestInfo& r) {
    // sizeof counts the terminating null, hence the - 1: "/.pinfo/urls/" loses 8 characters and
    // leaves "urls/". A shorter path gives an empty string, which ends at the summary.
    constexpr std::size_t skip = sizeof kInfoPrefix - 1;
    if (!r.path || r.path_len < skip) return {};
    const std::string path(r.path + skip, r.path_len - skip);
    // One byte more than the source leaves room for the terminator; the returned length then trims
    // the string to the decoded text.
    std::string out(path.size() + 1, '\0');
    out.resize(static_cast<std::size_t>(UrlPathToFile(out.data(), path.c_str())));
    return out;
}

// As with StartsNoCase, b must be in lower case.
bool EqNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsNoCase(a, b);
}

// True when a Host value names the proxy itself: the pseudo-host (on any port), or localhost,
// 127.0.0.1 or [::1] on the listening port.
bool OwnHostName(std::string_view host) {
    const std::string_view pseudo = kLocalHostName;
    if (StartsNoCase(host, pseudo)) {
        // What follows the name must be nothing or ":" and digits. This turns away a longer host
        // name that merely begins with the pseudo-host, since its rest starts with some other
        // character.
        const std::string_view port = host.substr(pseudo.size());
        if (port.empty()) return true;
        return port[0] == ':' && port.find_first_not_of("0123456789", 1) == std::string_view::npos;
    }
    // The port is required here: with the listener on 8080, "localhost:8080" passes and plain
    // "localhost" does not.
    const std::string port = ":" + std::to_string(Port.load());
    return EqNoCase(host, "localhost" + port) || EqNoCase(host, "127.0.0.1" + port) ||
           EqNoCase(host, "[::1]" + port);
}

// A page of some site whose name was made to point at this machine can send a path-only
// request straight to the listener; its Host header then names that site, and the page could
// read what the info pages show. Without a Host header only an absolute URL (which named one
// of the proxy's own hosts) is answered.
bool InfoHostAllowed(const Session& s) {
    // A Host header decides alone when there is one, even if the request line holds an absolute
    // URL.
    if (const HeaderNode* host = HeaderFind(s.client.headers, "Host")) return OwnHostName(host->value.view());
    return *s.req.host != '/';
}

} // namespace

void InfoSummary(TextBuf* out) {
    (void)TextAppendStr(out, "<h2>Sievomat Internal Info</h2><p>\r\nChoose your fate...<p>\r\n<ul>\r\n"
                             "<li><a href='/.pinfo/urls/'>Recent URLs</a><br>\r\n"
                             "<li><a href='/.pinfo/lists/'>Blocklists</a><br>\r\n</ul><p>\r\n"); // cut
    (void)TextAppendStr(out, "Current Config: <b>");                                             // cut
    HtmlEscape(out, CurrentConfigPath().c_str(), kInfoUrlShown);
    TextFormat(out,
               "</b><p class='values'>\r\nActive Connections: %02d<br>\r\n"
               "Open Local connections: %02d<br>\r\nOpen Remote connections: %02d<br>\r\n</p>\r\n",
               SetConCount(0), ClientCount(0), PoolCount());
    TextFormat(out, "<p class='ver'>Version: <b>%s</b></p>\r\n", kVersion);
}

int InfoRecentUrls(TextBuf* out) {
    (void)TextAppendStr(out, kUrlsHead); // cut
    // Held until the function returns, because the cursor and the texts reached through it belong
    // to the shared list. The rows go only into the buffer, so no lock is held during the write to
    // the client.
    UrlListLock hold;
    UrlEntry* cursor = nullptr;
    while (const char* url = NextUrl(&cursor)) {
        // Used twice in the row: as a CSS class, so that the style sheet can colour it, and as the
        // text of the first cell.
        const char* state = UrlStateName(cursor);
        TextFormat(out,
                   "<tr class='ru %s'><td class='ru c1'>%s</td><td class='ru c2'>%d</td>"
                   "<td class='ru c3'>%03d</td><td class='ru c4'>",
                   state, state, cursor->connection, static_cast<int>(cursor->status_code));
        // The type comes from a server: escaped so that it cannot put markup on this page.
        HtmlEscape(out, cursor->content_type ? cursor->content_type.get() : "", kInfoUrlShown);
        TextFormat(out, "</td><td class='ru c5'>%u</td><td class='ru c6'><a class='ul' href='",
                   static_cast<unsigned>(cursor->content_length));
        // The same URL is escaped in two ways: for use inside the quoted href here, and as bounded
        // visible text below.
        UrlEscape(out, url, kUrlEscapeLink);
        (void)TextAppendStr(out, "'>"); // cut
        HtmlEscape(out, url, kInfoUrlShown);
        (void)TextAppendStr(out, "</a></td></tr>\r\n"); // cut
    }
    (void)TextAppendStr(out, "</table>\r\n"); // cut
    return 1;
}

int ServeInfoPage(Session& s) {
    // Comes before any page is chosen, so the home page and the load confirmation are covered too.
    if (!InfoHostAllowed(s)) {
        const HeaderNode* host = HeaderFind(s.client.headers, "Host");
        (void)SendErrorPage(s.client, "403 Forbidden",
                            "<span class='err1'>Forbidden</span><p>\n"
                            "The info pages answer only to the proxy's own address, not to<br>\n"
                            "<span class='err2'> %s </span><br>\n",
                            host ? host->value.c_str() : ""); // closing
        return 0;
    }
    const RequestInfo& r = s.req;
    // A path of one character is the root "/". HomePage writes a whole document, so it gets a bare
    // HTTP header instead of kPageHead.
    if (r.path && r.path_len == 1) {
        TextBuf home;
        (void)TextAppendStr(&home, "HTTP/1.1 200 OK\r\nCache-control: no-cache\r\n"
                                   "Content-type: text/html\r\nConnection: close\r\n\r\n");
        HomePage(&home);
        (void)WriteText(s.client, home.c_str()); // closing
        s.client.Clear(ConnFlags::KeepAlive);
        return 0;
    }
    const std::string path = InfoPath(s.req);
    // Must run before the page is begun, as a nonzero result means the request has been answered.
    // On 0 the path goes on through the tests below.
    if (path == kLoadConfirmPath && ServeLoadConfirm(s)) return 0;
    TextBuf page;
    (void)TextAppendStr(&page, kPageHead); // cut
    int done = 0;
    if (StartsNoCase(path, "lists/")) {
        // Drops the 6 characters of "lists/": "lists/Ads" asks for the list "Ads", while "lists/"
        // alone gives the table of all lists.
        const std::string_view name = std::string_view(path).substr(6);
        done = name.empty() ? InfoBlockLists(&page) : InfoBlockList(&page, name);
    } else if (path.size() == 5 && StartsNoCase(path, "urls/")) {
        done = InfoRecentUrls(&page);
    }
    // Reached for an unknown path as well as for a list that cannot be shown; both are sent with
    // the 200 status already in the buffer.
    if (!done) InfoSummary(&page);
    (void)TextAppendStr(&page, kPageEnd);    // cut
    (void)WriteText(s.client, page.c_str()); // closing
    // Matches the "Connection: close" in the page head; without a length, a connection left open
    // would keep the browser waiting for more.
    s.client.Clear(ConnFlags::KeepAlive);
    return 0;
}

void InstallInfoPages() {
    gProxyHooks.ServeInfoPage = ServeInfoPage;
}

} // namespace sievo
