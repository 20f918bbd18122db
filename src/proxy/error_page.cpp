#include "proxy/error_page.h"

#include <cstring>
#include <string>

#include "core/conn.h"
#include "core/request_info.h"
#include "text/string_helpers.h"
#include "text/text_buf.h"
#include "transport/header_write.h"
#include "transport/inline_assets.h"
#include "transport/stage.h"

namespace sievo {

int ErrorPage(Conn& conn, const char* snippet, const char* arg) {
    TextBuf page;
    (void)TextAppendStr(&page, "<html><head><title>The Sievomat Reveals...</title>\n"); // cut
    std::string logo = "ProxyLogo.jpg";
    if (conn.Has(ConnFlags::SslServer)) {
        // Inside a decrypted tunnel the page belongs to the https site: its style sheet and
        // picture go into the page itself.
        (void)TextAppendStr(&page, InlineStyle("Errors.css").c_str()); // cut
        logo = InlinePictureUrl("ProxyLogo.jpg", "image/jpeg");
    } else {
        (void)TextAppendStr(&page, "<base href=\"http://"); // cut
        (void)TextAppendStr(&page, kLocalHostName);         // cut
        (void)TextAppendStr(&page,
                            "/ProxyLogo.jpg\">\n"
                            "<LINK REL=\"stylesheet\" type=\"text/css\" href=\"Errors.css\">\n"); // cut
    }
    (void)TextAppendStr(&page, "</head>\n"
                               "<body>\n"
                               "<table border=0 cellspacing=0 cellpadding=0 width=100%>\n"
                               "<tr><td valign=top>\n"); // cut
    if (!logo.empty()) {
        (void)TextAppendStr(&page, "<img src=\"");                                 // cut
        (void)TextAppendStr(&page, logo.c_str());                                  // cut
        (void)TextAppendStr(&page, "\" border=0 hspace=0 vspace=0 align=left>\n"); // cut
    }
    (void)TextAppendStr(&page, "<table border=0 cellpadding=4><tr><td valign=top>\n"); // cut
    const char* mark = std::strstr(snippet, "%s");
    if (mark) {
        (void)TextAppendBytes(&page, snippet, static_cast<int32_t>(mark - snippet)); // cut
        HtmlEscape(&page, arg ? arg : "", kErrorArgMax);
        (void)TextAppendStr(&page, mark + 2); // cut
    } else {
        (void)TextAppendStr(&page, snippet); // cut
    }
    (void)TextAppendStr(&page, "</td></tr></table>\n"
                               "</td></tr></table>\n"
                               "</body></html>\n");    // cut
    (void)ChainWrite(conn, page.c_str(), page.length); // closing
    conn.Clear(ConnFlags::KeepAlive);
    return 1;
}

int SendErrorPage(Conn& conn, const char* status, const char* snippet, const char* arg) {
    (void)WriteText(conn, "HTTP/1.1 "); // closing
    (void)WriteText(conn, status);      // closing
    (void)WriteText(conn, "\r\n");      // closing
    (void)WriteText(conn, kErrorHead);  // closing
    return ErrorPage(conn, snippet, arg);
}

} // namespace sievo
