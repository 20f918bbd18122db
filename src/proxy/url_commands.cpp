#include "proxy/url_commands.h"

#include <cstring>

#include "log/log.h"
#include "match/string_helpers.h"
#include "proxy/con_count.h"
#include "proxy/error_page.h"
#include "proxy/header_list.h"
#include "proxy/header_read.h"
#include "proxy/header_write.h"
#include "proxy/proxy_hooks.h"
#include "proxy/request_info.h"
#include "proxy/session.h"
#include "startup/app_state.h"
#include "startup/settings_flags.h"

#include <strings.h>

#include <string>

namespace sievo {

namespace {

struct CommandWord {
    const char *word;
    int code;
};

constexpr CommandWord kCommands[] = {
    {"file", kCmdFile}, {"https", kCmdHttps}, {"bypass", kCmdBypass}, {"bweb", kCmdBweb},
    {"bin", kCmdBin},   {"bout", kCmdBout},   {"load", kCmdLoad},     {"src", kCmdSrc},
    {"dbug", kCmdDbug}, {"http", kCmdHttp},
};

} // namespace

bool UrlCommandNeedsPrefix(int code) { return code != kCmdHttps && code != kCmdHttp; }

std::uint16_t UrlCommandFlags(int code) {
    switch (code) {
    case kCmdBypass: return ReqFlags::Bypass;
    case kCmdBweb: return ReqFlags::NoWebFilter;
    case kCmdBin: return ReqFlags::NoHeadersIn;
    case kCmdBout: return ReqFlags::NoHeadersOut;
    case kCmdSrc: return ReqFlags::ViewSource;
    case kCmdDbug: return ReqFlags::ViewSource | ReqFlags::Highlight;
    default: return 0;
    }
}

int ParseUrlCommand(char *&cursor, RequestInfo &req) {
    if (SettingsFlags & kSfNoCmdURL)
        return kCmdNone;
    if (!req.Has(ReqFlags::LocalFile) && req.scheme_len == 5 && req.url[0] == 'f')
        return kCmdFile; // a "file:" URL: the path follows at once

    char *p = cursor;
    while (static_cast<unsigned char>(*p) >= 'a')
        p++;
    const std::size_t word_len = static_cast<std::size_t>(p - cursor);
    if (word_len == 0)
        return kCmdNone;

    if (p[0] == '.' && p[1] == '.') {
        p += 2;
    } else {
        if (*p == ':')
            p++;
        int slashes = 0;
        while (p[slashes] == '/')
            slashes++;
        if (slashes < 2)
            return kCmdNone;
        // Four or more slashes keep two: a network path written after the command.
        p += slashes <= 3 ? slashes : slashes - 2;
    }

    for (const CommandWord &c : kCommands) {
        if (std::strlen(c.word) == word_len && std::memcmp(c.word, cursor, word_len) == 0) {
            cursor = p;
            return c.code;
        }
    }
    return kCmdNone;
}

namespace {

const char kServerError[] = "500 Server Error";

bool Low(char c) { return static_cast<unsigned char>(c) <= 32; }

// Only configuration files, and only when the user asked: a page that makes the browser
// fetch a load URL (it then names the page as its Referer) must not change the configuration.
const char *RefusedLoad(const Session &s, const std::string &file) {
    if (HeaderFind(s.client.headers, "Referer"))
        return "A web page asked to load it";
    const auto dot = file.rfind('.');
    const char *ext = dot == std::string::npos ? "" : file.c_str() + dot;
    if (strcasecmp(ext, ".cfg") != 0 && strcasecmp(ext, ".svmat") != 0)
        return "Not a configuration file";
    return nullptr;
}

} // namespace

int LoadConfigByUrl(Session &s, const char *text) {
    if (!text || Low(*text) || *text == '?')
        return 0;
    Conn &browser = s.client;
    if (gProxyHooks.MainWindowBusy && gProxyHooks.MainWindowBusy()) {
        SendErrorPage(browser, kServerError,
                      "<span class='err1'>Config In Use</span><p>\n"
                      "<span class='err2'> Can't load a new config file while editing the current file<br>\n"
                      "Exit any filter editing dialogs and try again.</span>\n",
                      "");
        return 0;
    }
    const char *end = text;
    while (!Low(*end) && *end != '?')
        end++;
    std::string path(text, static_cast<std::size_t>(end - text));
    if (path.size() > kLoadPathMax)
        path.resize(kLoadPathMax);
    std::string back;
    if (*end == '?') {
        const char *b = end + 1;
        while (!Low(*b))
            b++;
        back.assign(end + 1, static_cast<std::size_t>(b - end - 1));
    }
    std::string file(path.size() + 1, '\0');
    file.resize(static_cast<std::size_t>(UrlPathToFile(file.data(), path.c_str())));
    if (!(file[0] == '/' || (file.size() > 1 && (file[1] == ':' || file[1] == '|'))))
        file = ProgramFolder() + file;

    LogPost("GLoading Config File...");
    if (browser.headers.Empty())
        ReadHeaderBlock(browser); // the line is parsed before its headers are read
    const char *refused = RefusedLoad(s, file);
    int loaded = 0;
    if (!refused) {
        if (SetConCount(-1) == 0 && gProxyHooks.LoadConfig)
            loaded = gProxyHooks.LoadConfig(file.c_str());
        SetConCount(+1);
    }
    if (!loaded) {
        const std::string shown = refused ? file + " (" + refused + ")" : file;
        SendErrorPage(browser, kServerError,
                      "<span class='err1'>Error Loading Config File</span><p>\n"
                      "There was an error loading...<br>\n"
                      "<span class='err2'> %s </span><br>\n",
                      shown.c_str());
        return 0;
    }
    if (gProxyHooks.ShowTitle)
        gProxyHooks.ShowTitle();
    if (!back.empty()) {
        WriteText(browser, "HTTP/1.1 ");
        WriteText(browser, "302 Redirect\r\nLocation: ");
        WriteText(browser, back.c_str());
        WriteText(browser, "\r\nContent-type: text/html\r\nConnection: close\r\n\r\n");
        browser.Clear(ConnFlags::KeepAlive);
    } else {
        SendErrorPage(browser, kServerError,
                      "<span class='err1'>New Config Loaded</span><p>\n"
                      "The following configuration file has been loaded...<br>\n"
                      "<span class='err2'> %s </span><br>\n",
                      file.c_str());
    }
    return 1;
}

} // namespace sievo
