#include "proxy/error_page.h"

#include <cstring>

#include "core/conn.h"
#include "core/request_info.h"
#include "text/string_helpers.h"
#include "text/text_buf.h"
#include "transport/header_write.h"
#include "transport/stage.h"

namespace sievo {

int ErrorPage(Conn& conn, const char* snippet, const char* arg) {
    TextBuf page;
    TextAppendStr(&page, "<html><head><title>The Sievomat Reveals...</title>\n"
                         "<base href=\"http://");
    TextAppendStr(&page, kLocalHostName);
    TextAppendStr(&page, "/ProxyLogo.jpg\">\n"
                         "<LINK REL=\"stylesheet\" type=\"text/css\" href=\"Errors.css\">\n"
                         "</head>\n"
                         "<body>\n"
                         "<table border=0 cellspacing=0 cellpadding=0 width=100%>\n"
                         "<tr><td valign=top>\n"
                         "<img src=\"ProxyLogo.jpg\" border=0 hspace=0 vspace=0 align=left>\n"
                         "<table border=0 cellpadding=4><tr><td valign=top>\n");
    const char* mark = std::strstr(snippet, "%s");
    if (mark) {
        TextAppendBytes(&page, snippet, static_cast<int32_t>(mark - snippet));
        HtmlEscape(&page, arg ? arg : "", kErrorArgMax);
        TextAppendStr(&page, mark + 2);
    } else {
        TextAppendStr(&page, snippet);
    }
    TextAppendStr(&page, "</td></tr></table>\n"
                         "</td></tr></table>\n"
                         "</body></html>\n");
    ChainWrite(conn, page.c_str(), page.length);
    conn.Clear(ConnFlags::KeepAlive);
    return 1;
}

int SendErrorPage(Conn& conn, const char* status, const char* snippet, const char* arg) {
    WriteText(conn, "HTTP/1.1 ");
    WriteText(conn, status);
    WriteText(conn, "\r\n");
    WriteText(conn, kErrorHead);
    return ErrorPage(conn, snippet, arg);
}

} // namespace sievo
