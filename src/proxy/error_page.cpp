#include "proxy/error_page.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/conn.h"
#include "core/request_info.h"
#include "platform/program_folder.h"
#include "text/string_helpers.h"
#include "text/text_buf.h"
#include "transport/header_write.h"
#include "transport/stage.h"

namespace sievo {

namespace {

// The html folder's file, or "" when it is missing or larger than max.
std::string HtmlFile(const char* name, std::size_t max) {
    std::FILE* f = std::fopen((ProgramFolder() + "html/" + name).c_str(), "rb");
    if (!f) return {};
    std::string text(max + 1, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    return text.size() > max ? std::string() : text;
}

// Inside a decrypted tunnel the page belongs to the https site, where neither the style
// sheet nor the picture of the plain-http pseudo-host may load: both go into the page itself.
void AppendInlineHead(TextBuf& page) {
    const std::string css = HtmlFile("Errors.css", kErrorInlineMax);
    // Text that would end the style element early is not style text.
    if (!css.empty() && css.find("</") == std::string::npos) {
        (void)TextAppendStr(&page, "<style>\n");  // cut
        (void)TextAppendStr(&page, css.c_str());  // cut
        (void)TextAppendStr(&page, "</style>\n"); // cut
    }
    (void)TextAppendStr(&page, "</head>\n"
                               "<body>\n"
                               "<table border=0 cellspacing=0 cellpadding=0 width=100%>\n"
                               "<tr><td valign=top>\n"); // cut
    const std::string logo = HtmlFile("ProxyLogo.jpg", kErrorInlineMax);
    if (!logo.empty()) {
        std::string encoded(4 * ((logo.size() + 2) / 3) + 1, '\0');
        encoded.resize(static_cast<std::size_t>(EVP_EncodeBlock(
            reinterpret_cast<unsigned char*>(encoded.data()),
            reinterpret_cast<const unsigned char*>(logo.data()), static_cast<int>(logo.size()))));
        (void)TextAppendStr(&page, "<img src=\"data:image/jpeg;base64,");          // cut
        (void)TextAppendStr(&page, encoded.c_str());                               // cut
        (void)TextAppendStr(&page, "\" border=0 hspace=0 vspace=0 align=left>\n"); // cut
    }
}

} // namespace

int ErrorPage(Conn& conn, const char* snippet, const char* arg) {
    TextBuf page;
    (void)TextAppendStr(&page, "<html><head><title>The Sievomat Reveals...</title>\n"); // cut
    if (conn.Has(ConnFlags::SslServer)) {
        AppendInlineHead(page);
    } else {
        (void)TextAppendStr(&page, "<base href=\"http://"); // cut
        (void)TextAppendStr(&page, kLocalHostName);         // cut
        (void)TextAppendStr(&page,
                            "/ProxyLogo.jpg\">\n"
                            "<LINK REL=\"stylesheet\" type=\"text/css\" href=\"Errors.css\">\n"
                            "</head>\n"
                            "<body>\n"
                            "<table border=0 cellspacing=0 cellpadding=0 width=100%>\n"
                            "<tr><td valign=top>\n"
                            "<img src=\"ProxyLogo.jpg\" border=0 hspace=0 vspace=0 align=left>\n"); // cut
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
