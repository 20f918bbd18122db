#include "proxy/load_config_url.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <cstring>

#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/header_node.h"
#include "core/session.h"
#include "log/config_report.h"
#include "log/log.h"
#include "platform/program_folder.h"
#include "proxy/con_count.h"
#include "proxy/error_page.h"
#include "proxy/load_confirm.h"
#include "proxy/load_token.h"
#include "proxy/proxy_hooks.h"
#include "proxy/proxy_log.h"
#include "text/string_helpers.h"
#include "transport/header_read.h"
#include "transport/header_write.h"
#include "transport/stage.h"

namespace sievo {

namespace {

const char kServerError[] = "500 Server Error";

bool Low(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// Why the load is refused, or null: a configuration can run programs, so nothing else is
// loaded this way.
const char* RefusedLoad(const std::string& file) {
    const auto dot = file.rfind('.');
    const char* ext = dot == std::string::npos ? "" : file.c_str() + dot;
    if (strcasecmp(ext, ".cfg") != 0 && strcasecmp(ext, ".svmat") != 0) return "Not a configuration file";
    return nullptr;
}

// Reads the small form body of a POST and tells whether one of its fields is the load
// secret. Anything else (another method, no or a large body) carries none.
bool CarriesLoadToken(Session& s) {
    const RequestInfo& r = s.req;
    if (r.method_len != 4 || std::strncmp(r.method, "POST", 4) != 0) return false;
    const HeaderNode* length = HeaderFind(s.client.headers, "Content-Length");
    if (!length) return false;
    const std::string_view digits = length->value.view();
    if (digits.empty() || digits.size() > 4 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const int size = std::stoi(std::string(digits));
    if (size <= 0 || size > kLoadBodyMax) return false;
    char body[kLoadBodyMax];
    int got = 0;
    while (got < size) {
        const int n = ChainRead(s.client, body + got, size - got);
        if (n <= 0) return false;
        got += n;
    }
    const std::string field = std::string(kLoadTokenField) + "=";
    bool matched = false;
    for (std::string_view rest(body, static_cast<std::size_t>(got)); !rest.empty();) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        if (pair.substr(0, field.size()) == field && LoadTokenMatches(pair.substr(field.size())))
            matched = true;
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    OPENSSL_cleanse(body, sizeof body);
    return matched;
}

// Sends the browser to the pseudo-host's page that asks the user to confirm the load: a web
// page can have the browser fetch a load URL, but only the user can press that page's button.
void AskToConfirm(Conn& browser, const std::string& file, const std::string& back) {
    const std::string to = LoadConfirmUrl(file, back);
    (void)WriteText(browser, "HTTP/1.1 ");                  // closing
    (void)WriteText(browser, "302 Redirect\r\nLocation: "); // closing
    (void)WriteText(browser, to.c_str());                   // closing
    (void)WriteText(browser, "\r\nCache-control: no-store\r\nContent-type: text/html\r\n"
                             "Content-Length: 0\r\nConnection: close\r\n\r\n"); // closing
    browser.Clear(ConnFlags::KeepAlive);
}

// True when the separator before text had three slashes: the third is the root's, as in
// "file:///home/u" ("load///home/u/x.cfg" names /home/u/x.cfg, "load//x.cfg" the program
// folder's x.cfg).
bool RootSlashBefore(const Session& s, const char* text) {
    const char* line = s.req.line;
    if (text < line + 3 || text >= line + kRequestLineSize) return false;
    return text[-1] == '/' && text[-2] == '/' && text[-3] == '/';
}

// The file a load path names: "/..." (or a drive letter) as it stands, anything else inside
// the program folder.
std::string ConfigFileOf(const std::string& path, bool rooted) {
    std::string file(path.size() + 1, '\0');
    file.resize(static_cast<std::size_t>(UrlPathToFile(file.data(), path.c_str())));
    if (rooted && (file.empty() || file[0] != '/')) file.insert(0, 1, '/');
    if (!file.empty() && (file[0] == '/' || (file.size() > 1 && (file[1] == ':' || file[1] == '|'))))
        return file;
    return ProgramFolder() + file;
}

} // namespace

int LoadConfigByUrl(Session& s, const char* text) {
    if (!text || Low(*text) || *text == '?') return 0;
    Conn& browser = s.client;
    browser.Clear(ConnFlags::KeepAlive);
    if (gProxyHooks.MainWindowBusy && gProxyHooks.MainWindowBusy()) {
        SendErrorPage(browser, kServerError,
                      "<span class='err1'>Config In Use</span><p>\n"
                      "<span class='err2'> Can't load a new config file while editing the current file<br>\n"
                      "Exit any filter editing dialogs and try again.</span>\n",
                      "");
        return 0;
    }
    const char* end = text;
    while (!Low(*end) && *end != '?')
        end++;
    std::string path(text, static_cast<std::size_t>(end - text));
    if (path.size() > kLoadPathMax) path.resize(kLoadPathMax);
    std::string back;
    if (*end == '?') {
        const char* b = end + 1;
        while (!Low(*b))
            b++;
        back.assign(end + 1, static_cast<std::size_t>(b - end - 1));
    }
    const std::string file = ConfigFileOf(path, RootSlashBefore(s, text));

    LogPost("GLoading Config File...");
    // The command answers while the request line is parsed: read its header block now, to
    // know who asked and to leave the connection in step. An abandoned block may have lost
    // the very header that tells a web page asked.
    const bool whole = !browser.headers.Empty() || ReadHeaderBlock(browser);
    const char* refused = whole ? RefusedLoad(file) : "The request's headers could not be read";
    if (!refused && !CarriesLoadToken(s)) {
        LogPost("GConfig load needs the user's confirmation");
        AskToConfirm(browser, file, back);
        return 0;
    }
    int loaded = 0;
    if (!refused) {
        // This request counts itself out: the load waits for the others to end.
        SetConCount(-1);
        if (gProxyHooks.LoadConfig) loaded = gProxyHooks.LoadConfig(file.c_str());
        SetConCount(+1);
    }
    if (!loaded) {
        const std::string shown = refused ? file + " (" + refused + ")" : file;
        if (refused && LogWants(kLogAny)) LogLine("RConfig load refused: %s", shown.c_str());
        SendErrorPage(browser, kServerError,
                      "<span class='err1'>Error Loading Config File</span><p>\n"
                      "There was an error loading...<br>\n"
                      "<span class='err2'> %s </span><br>\n",
                      shown.c_str());
        return 0;
    }
    if (gProxyHooks.ShowTitle) gProxyHooks.ShowTitle();
    if (!back.empty()) {
        (void)WriteText(browser, "HTTP/1.1 ");                                                // closing
        (void)WriteText(browser, "302 Redirect\r\nLocation: ");                               // closing
        (void)WriteText(browser, back.c_str());                                               // closing
        (void)WriteText(browser, "\r\nContent-type: text/html\r\nConnection: close\r\n\r\n"); // closing
    } else {
        std::string page = "<span class='err1'>New Config Loaded</span><p>\n"
                           "The following configuration file has been loaded...<br>\n"
                           "<span class='err2'> %s </span><br>\n";
        // Mistakes leave records out or change what they do: say how many, and where to look.
        if (const int found = LastLoadFindings())
            page += std::to_string(found) + (found == 1 ? " record was" : " records were") +
                    " dropped or not read as written (see the log); <code>sievomat --check</code> with this "
                    "file names each with its line.<br>\n";
        SendErrorPage(browser, kServerError, page.c_str(), file.c_str());
    }
    return 1;
}

} // namespace sievo
