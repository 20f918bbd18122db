/*
 * Builds the address of a page that asks the user to confirm a configuration load, and answers
 * that address with the page. The file name and the return URL travel in the query, so nothing is
 * kept here between the two requests. The page shows both and holds a form whose action is the
 * load URL with the same query text behind it. Pressing the button therefore brings the request
 * back to the load command, this time with the secret in its body.
 */
#include "proxy/load_confirm.h"

#include <string_view>

#include "core/app_state.h"
#include "core/request_info.h"
#include "core/session.h"
#include "proxy/load_token.h"
#include "text/string_helpers.h"
#include "text/text_buf.h"
#include "transport/header_write.h"

namespace sievo {

namespace {

// Bound of the escaped file name and return URL on the page.
constexpr int kShownMax = 2048;

// The page carries the load secret, so no-store keeps it out of the browser's cache.
const char kHead[] = "HTTP/1.1 200 OK\r\nCache-control: no-store\r\nContent-type: text/html\r\n"
                     "Content-Security-Policy: frame-ancestors 'none'\r\nX-Frame-Options: DENY\r\n"
                     "Referrer-Policy: no-referrer\r\nConnection: close\r\n\r\n"
                     "<html>\r\n<head>\r\n<title>Load a configuration?</title>\r\n"
                     "<LINK REL=\"stylesheet\" type=\"text/css\" href=\"/Info.css\">\r\n"
                     "</head>\r\n<body>\r\n";

// Text for a double-quoted attribute value.
void AttrEscape(TextBuf* out, std::string_view text) {
    // Each character is looked at once and the result goes to a separate buffer, so the ampersand
    // of an entity written here is not escaped again.
    for (char c : text) {
        switch (c) {
        case '&':
            (void)TextAppendStr(out, "&amp;"); // cut
            break;
        case '<':
            (void)TextAppendStr(out, "&lt;"); // cut
            break;
        case '>':
            (void)TextAppendStr(out, "&gt;"); // cut
            break;
        case '"':
            (void)TextAppendStr(out, "&quot;"); // cut
            break;
        case '\'':
            (void)TextAppendStr(out, "&#39;"); // cut
            break;
        default:
            (void)TextAppendBytes(out, &c, 1); // cut
        }
    }
}

// The copy gives UrlPathToFile the terminated string it takes, which a view into the query is not.
// The output starts one byte longer than the input and is then cut to the returned length.
std::string Decoded(std::string_view escaped) {
    const std::string in(escaped);
    std::string out(in.size() + 1, '\0');
    out.resize(static_cast<std::size_t>(UrlPathToFile(out.data(), in.c_str())));
    return out;
}

} // namespace

std::string LoadConfirmUrl(const std::string& file, const std::string& back) {
    TextBuf escaped;
    UrlEscape(&escaped, file.c_str(), kUrlEscapePath);
    std::string url = std::string("http://") + kLocalHostName + kLoadConfirmPage + "?";
    url.append(escaped.c_str(), static_cast<std::size_t>(escaped.length));
    // The return URL is added as it stands, without escaping.
    if (!back.empty()) url += "?" + back;
    return url;
}

int ServeLoadConfirm(Session& s) {
    const RequestInfo& r = s.req;
    // The query still begins with its own question mark, so index 1 is the first character of the
    // file name. This test comes before any output, which lets 0 mean that nothing was written.
    if (!r.query || r.query_len < 2 || r.query[1] != '/') return 0;
    const std::string_view query(r.query + 1, r.query_len - 1u);
    // The first question mark ends the file name and later ones stay in the return URL:
    // "/home/u/x.cfg?/a?b=1" gives "/home/u/x.cfg" and "/a?b=1".
    const std::size_t mark = query.find('?');
    const std::string_view file_part = query.substr(0, mark);
    const std::string_view back =
        mark == std::string_view::npos ? std::string_view() : query.substr(mark + 1);
    const std::string file = Decoded(file_part);

    // The load URL the button posts to: the same file and return URL, rooted ("load///...").
    const std::string action = "http://" + gApp.UCPrefix + "load//" + std::string(query);

    TextBuf page;
    (void)TextAppendStr(&page, kHead); // cut
    (void)TextAppendStr(
        &page,
        "<h2>Load this configuration?</h2><p>\r\nSievomat was asked to load the configuration "
        "file<p>\r\n<b>"); // cut
    HtmlEscape(&page, file.c_str(), kShownMax);
    (void)TextAppendStr(&page, "</b><p>\r\n"); // cut
    if (!back.empty()) {
        (void)TextAppendStr(&page, "and then to go on to <b>"); // cut
        HtmlEscape(&page, std::string(back).c_str(), kShownMax);
        (void)TextAppendStr(&page, "</b><p>\r\n"); // cut
    }
    (void)TextAppendStr(
        &page, "It replaces all filters, lists and settings, and its filters can start programs. "
               "Load it only if you asked for it yourself.<p>\r\n<form method=\"post\" action=\""); // cut
    AttrEscape(&page, action);
    (void)TextAppendStr(&page, "\">\r\n<input type=\"hidden\" name=\""); // cut
    (void)TextAppendStr(&page, kLoadTokenField);                         // cut
    (void)TextAppendStr(&page, "\" value=\"");                           // cut
    (void)TextAppendStr(&page, LoadToken().c_str());                     // cut
    (void)TextAppendStr(&page, "\">\r\n<button type=\"submit\" id=\"load\">Load it</button>\r\n</form>\r\n"
                               "\r\n</body>\r\n</html>\r\n"); // cut
    (void)WriteText(s.client, page.c_str());                  // closing
    // The head gives no Content-Length, so the browser knows the page has ended only when the
    // connection closes.
    s.client.Clear(ConnFlags::KeepAlive);
    return 1;
}

} // namespace sievo
