/*
 * Splits the request line into the pointers and lengths of RequestInfo, which point into r.line, a
 * copy that is edited in place: commands are cut out, a scheme or "/" is inserted. Edits shift the
 * text behind them, so path, query and version are located only after the last one. BadRequest is
 * raised at the start and cleared on success or when a command has answered. RewriteRequest sends
 * a new line through the same parser and puts the old record back if that fails.
 */
#include "proxy/url_parse.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "core/app_state.h"
#include "core/request_info.h"
#include "core/session.h"
#include "proxy/load_config_url.h"
#include "proxy/proxy_log.h"
#include "proxy/serve_request.h"
#include "proxy/url_commands.h"

namespace sievo {

namespace {

// The terminating zero counts as low too, which stops the scans for the end of a word at the end
// of the line; the cast keeps bytes from 0x80 up out of it.
bool Low(char c) {
    return static_cast<unsigned char>(c) <= 32;
}
bool Blank(char c) {
    return c == ' ' || c == '\t';
}
bool Digit(char c) {
    return c >= '0' && c <= '9';
}

std::uint16_t Len16(const char* from, const char* to) {
    return static_cast<std::uint16_t>(to - from);
}

// Inserts n bytes at `at` of the zero-terminated line copy. 0 when the line would overflow.
int LineInsert(RequestInfo& r, char* at, const char* text, std::size_t n) {
    const std::size_t len = std::strlen(r.line);
    if (len + n >= sizeof r.line) return 0;
    std::memmove(at + n, at, len - static_cast<std::size_t>(at - r.line) + 1);
    std::memcpy(at, text, n);
    return 1;
}

void LineErase(char* at, std::size_t n) {
    std::memmove(at, at + n, std::strlen(at + n) + 1);
}

// Forgets what an earlier parse of this request found; flags from the settings and the
// commands stay, the kind of target is found anew.
void ResetParse(RequestInfo& r) {
    r.method = r.url = r.host = r.port_text = r.path = r.query = r.fragment = r.url_end = nullptr;
    r.method_len = r.scheme_len = r.host_len = r.port_text_len = 0;
    r.path_len = r.query_len = r.fragment_len = r.port = 0;
    r.http_major = 0;
    r.http_minor = 9;
    r.line_len = 0;
    r.flags &= ~(ReqFlags::LocalFile | ReqFlags::HtmlFolder | ReqFlags::InfoPage | ReqFlags::Https);
}

bool EqNoCase(const char* s, std::size_t n, const char* word) {
    return std::strlen(word) == n && strncasecmp(s, word, n) == 0;
}

// Digits at p as an unsigned number wrapping like the fixed-width field that keeps it.
template <class T> T ReadNumber(char*& p) {
    T v = 0;
    while (Digit(*p))
        v = static_cast<T>(v * 10 + static_cast<T>(*p++ - '0'));
    return v;
}

// URL commands at the start of the host part. Returns 1 to go on parsing the host, 2 when
// "file" took the host part, 0 when "load" answered the request.
int RunUrlCommands(Session& s, char*& p) {
    RequestInfo& r = s.req;
    const std::string& prefix = gApp.UCPrefix;
    char* after_prefix = nullptr;
    bool prefix_ok = true;
    // The prefix is written once and covers the commands that follow it. When one is set but
    // absent from the URL, only "http" and "https" still work.
    if (!prefix.empty()) {
        if (strncasecmp(p, prefix.c_str(), prefix.size()) == 0) {
            p += prefix.size();
            after_prefix = p;
        } else {
            prefix_ok = false;
        }
    }

    for (;;) {
        char* before = p;
        const int code = ParseUrlCommand(p, r);
        if (code == kCmdNone) break;
        if (UrlCommandNeedsPrefix(code) && !prefix_ok) {
            p = before; // a refused command stays part of the host name
            break;
        }
        if (code == kCmdHttp || code == kCmdHttps) {
            const char* scheme = code == kCmdHttps ? "https://" : "http://";
            const std::size_t scheme_size = std::strlen(scheme);
            LineErase(r.url, static_cast<std::size_t>(p - r.url));
            if (!LineInsert(r, r.url, scheme, scheme_size)) return 0;
            r.scheme_len = static_cast<std::uint16_t>(scheme_size - 2);
            r.host = p = r.url + scheme_size;
            r.flags |= ReqFlags::Rewritten;
            after_prefix = nullptr;
            continue;
        }
        if (code == kCmdFile) {
            r.flags |= ReqFlags::LocalFile;
            r.port = 0;
            r.host_len = Len16(r.host, p);
            return 2;
        }
        if (code == kCmdLoad) {
            (void)LoadConfigByUrl(s, p); // reported
            r.flags &= ~ReqFlags::BadRequest;
            return 0;
        }
        // The word is cut from the line and the loop looks at the same place again, so
        // "bweb..bin..host" sets both flags and leaves "host".
        LineErase(r.host, static_cast<std::size_t>(p - r.host));
        p = r.host;
        r.flags |= ReqFlags::Rewritten | UrlCommandFlags(code);
        after_prefix = nullptr;
    }
    if (after_prefix && p == after_prefix)
        p = r.host; // no command followed: the prefix belongs to the host name
    return 1;
}

// Host name, port and the path's "/" of a URL. 0 when the line has no room for the path.
int ParseHost(RequestInfo& r, char*& p) {
    char* q = p;
    while (!Low(*q) && *q != '/' && *q != '@')
        q++;
    if (*q == '@') {
        // For ftp the user information stays in the line and only the host pointer moves past it;
        // otherwise it is erased and p, unmoved, now points at the host name.
        if (strncasecmp(r.url, "ftp:", 4) == 0)
            r.host = p = q + 1;
        else
            LineErase(p, static_cast<std::size_t>(q + 1 - p)); // user information is not sent on
    }
    char* h = p;
    if (*h == '[') { // an IPv6 literal: the colons up to its "]" are its own
        while (!Low(*h) && *h != ']' && *h != '/')
            h++;
        if (*h == ']') h++;
    }
    while (!Low(*h) && *h != ':' && *h != '/')
        h++;
    r.host_len = Len16(p, h);
    p = h;
    if (*p == ':') {
        r.port_text = p++;
        const auto port = ReadNumber<std::uint16_t>(p);
        // The number wraps at 16 bits, 65616 giving 80, and PortAllowed later judges the wrapped
        // value. An empty or zero port keeps the scheme's default.
        if (port > 0) r.port = port;
        r.port_text_len = Len16(r.port_text, p);
    }
    if (*p != '/') {
        if (p - r.line > kPathInsertMax || !LineInsert(r, p, "/", 1)) return 0;
    }
    return 1;
}

// "localhost" is local only on the proxy's own port. Without a port in the URL it is compared with
// the default of 80 or 443, so the port must be settled before this is asked.
bool IsLocalTarget(const RequestInfo& r) {
    if (*r.host == '/') return true; // a path-only request line
    if (EqNoCase(r.host, r.host_len, kLocalHostName)) return true;
    return EqNoCase(r.host, r.host_len, "localhost") && r.port == Port.load();
}

} // namespace

int ParseRequestLine(Session& s) {
    RequestInfo& r = s.req;
    ResetParse(r);
    const std::size_t n = strnlen(s.line, sizeof s.line - 1);
    std::memcpy(r.line, s.line, n);
    r.line[n] = 0;
    r.flags |= ReqFlags::BadRequest;

    char* p = r.line;
    r.method = p;
    while (!Low(*p))
        p++;
    r.method_len = Len16(r.method, p);
    while (Blank(*p))
        p++;

    // CONNECT host:port becomes an https URL with the path "/".
    if (strncasecmp(r.line, "CONNECT ", 8) == 0 && strncasecmp(p, "https://", 8) != 0) {
        if (std::strlen(p) > kConnectRestMax) return 0;
        char* t = p;
        while (!Low(*t))
            t++;
        if (!LineInsert(r, t, "/", 1) || !LineInsert(r, p, "https://", 8)) return 0;
    }

    r.url = p;
    if (*p != '/') {
        char* q = p;
        while (!Low(*q) && *q != ':' && *q != '/')
            q++;
        if (*q != ':') return 0;
        r.scheme_len = Len16(p, q + 1);
        if (r.scheme_len < 2) return 0;
        p = q + 1;
        while (*p == '/')
            p++;
    }
    if (Low(*p)) return 0;
    r.host = p;

    int host_state = 1;
    if (!s.client.Has(ConnFlags::LineRewritten)) {
        host_state = RunUrlCommands(s, p);
        if (host_state == 0) return 0;
    }
    const bool local_file = host_state == 2;

    // Decided only now because an "http" or "https" command may have replaced the scheme. Any
    // scheme but "https:" starts from port 80, which ParseHost replaces when the URL names a port.
    if (strncasecmp(r.url, "https:", 6) == 0) {
        r.flags |= ReqFlags::Https;
        if (!local_file) r.port = 443;
    } else {
        r.flags &= ~ReqFlags::Https;
        if (!local_file) r.port = 80;
    }

    if (!local_file) {
        if (!ParseHost(r, p)) return 0;
        if (IsLocalTarget(r)) {
            r.port = 0;
            // The root is the home page, made like the info pages.
            const bool root = p[0] == '/' && (p[1] == 0 || p[1] == ' ' || p[1] == '?');
            if (root || std::strncmp(p, "/.pinfo/", 8) == 0)
                r.flags |= ReqFlags::InfoPage;
            else
                r.flags |= ReqFlags::LocalFile | ReqFlags::HtmlFolder;
        }
    }

    char* end = r.line + std::strlen(r.line);
    while (end > p && Low(end[-1]))
        end--;
    *end = 0;
    char* url_end = end;
    // Searching from the end lets a URL contain blanks: in "GET /a b HTTP/1.1" the path is "/a b".
    for (char* b = end; b > p; b--) {
        if (Blank(b[-1])) {
            url_end = b - 1;
            break;
        }
    }

    r.path = p;
    // The first "?" or "#" decides: "/a?b#c" gives the query "?b#c" and no fragment, "/a#b?c" the
    // fragment "#b?c" and no query.
    char* q = p;
    while (q < url_end && *q != '?' && *q != '#')
        q++;
    r.path_len = Len16(p, q);
    if (q < url_end && *q == '?') {
        r.query = q;
        r.query_len = Len16(q, url_end);
    } else if (q < url_end) {
        r.fragment = q;
        r.fragment_len = Len16(q, url_end);
    }

    char* v = url_end;
    while (Blank(*v))
        v++;
    if (std::strncmp(v, "HTTP/", 5) == 0) {
        v += 5;
        r.http_major = ReadNumber<std::uint8_t>(v);
        if (*v != '.') return 0;
        v++;
        r.http_minor = ReadNumber<std::uint8_t>(v);
    } else {
        r.http_major = 0;
        r.http_minor = 9;
        v = url_end;
    }
    // The blank at url_end is overwritten only after the version is read; a zero there earlier
    // would end the search for "HTTP/" and make the request pass for version 0.9.
    r.line_len = Len16(r.line, v);
    *url_end = 0;
    r.url_end = url_end;

    if (!PortAllowed(r.port)) {
        r.port = 0;
        return 0;
    }
    r.flags &= ~ReqFlags::BadRequest;
    return 1;
}

int RewriteRequest(Session& s, const char* url, bool jump) {
    Conn& client = s.client;
    if (client.Has(ConnFlags::LineRewritten)) return 0;
    RequestInfo& r = s.req;

    // Built aside first: url may point into the line buffer or the line copy.
    char line[kLineBufSize];
    const int n = std::snprintf(line, sizeof line, "%.*s %s HTTP/%d.%d\r\n", r.method_len, r.method, url,
                                r.http_major, r.http_minor);
    if (n <= 0 || n >= static_cast<int>(sizeof line)) return 0;

    const std::uint32_t old_flags = client.flags;
    client.Set(ConnFlags::Redirected);
    // With jump, LineRewritten is set before the parse, so URL commands inside url are not run;
    // without jump they are, since the flag then follows only on success.
    if (jump) client.Set(ConnFlags::JumpReply | ConnFlags::LineRewritten);

    // The snapshot is restored onto the same record, so its pointers stay valid.
    static_assert(std::is_trivially_copyable_v<RequestInfo>);
    // ParseRequestLine resets the record and overwrites the line copy inside it, so all of it is
    // kept for putting back after a failure.
    auto saved = std::make_unique<RequestInfo>();
    std::memcpy(static_cast<void*>(saved.get()), &r, sizeof r);
    std::memcpy(s.line, line, static_cast<std::size_t>(n) + 1);
    if (ParseRequestLine(s)) {
        r.flags |= ReqFlags::Rewritten;
        FixHostHeader(s);
        client.Set(ConnFlags::LineRewritten);
        return 1;
    }
    std::memcpy(static_cast<void*>(&r), saved.get(), sizeof r);
    client.flags = old_flags;
    return 0;
}

int ExtensionIn(const RequestInfo& req, std::initializer_list<const char*> list) {
    if (!req.path) return 0;
    const char* end = req.path + req.path_len;
    const char* dot = nullptr;
    // Looks back at most six characters, a dot and five letters, and stops at a slash so that a
    // dot in a folder name does not count.
    for (const char* c = end - 1; c >= req.path && end - c <= 6; c--) {
        if (*c == '/') break;
        if (*c == '.') {
            dot = c;
            break;
        }
    }
    if (!dot) return 0;
    const std::size_t ext_len = static_cast<std::size_t>(end - dot - 1);
    if (ext_len < 2 || ext_len > 5) return 0;
    int index = 1;
    // With the list "htm", "js" the path "/x.JS" gives 2.
    for (const char* e : list) {
        if (EqNoCase(dot + 1, ext_len, e)) return index;
        index++;
    }
    return 0;
}

int PortAllowed(unsigned port) {
    switch (port) {
    case 21:
    case 23:
    case 25:
    case 109:
    case 110:
        LogLine("RWARNING: Illegal port [%u] in URL!", port);
        return 0;
    default:
        return 1;
    }
}

} // namespace sievo
