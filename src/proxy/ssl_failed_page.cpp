#include "proxy/ssl_failed_page.h"

#include "proxy/error_page.h"
#include "text/string_helpers.h"
#include "text/text_buf.h"

namespace sievo {

namespace {

constexpr const char* kSslFailedHead = "<span class='err1'>SSL Error connecting to site</span><p>\n"
                                       "SSLeay couldn't establish a secure connection to...<br>\n"
                                       "<span class='err2'> %s </span><br>\n";
constexpr const char* kSslFailedTail = "Try placing Sievomat in bypass mode.<br>\n";

} // namespace

std::string SslFailedSnippet(const std::vector<std::string>& reasons) {
    std::string snippet = kSslFailedHead;
    if (!reasons.empty()) {
        snippet += "<ul>\n";
        for (const std::string& reason : reasons) {
            TextBuf escaped;
            HtmlEscape(&escaped, reason.c_str(), kSslReasonMax);
            snippet += "<li>";
            snippet += escaped.c_str();
            snippet += "</li>\n";
        }
        snippet += "</ul>\n";
    }
    return snippet + kSslFailedTail;
}

int SendSslFailedPage(Conn& browser, const char* host, const std::vector<std::string>& reasons) {
    return SendErrorPage(browser, "502 Cannot Connect", SslFailedSnippet(reasons).c_str(), host);
}

} // namespace sievo
