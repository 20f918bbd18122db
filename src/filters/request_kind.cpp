// Request types and sources from the request's headers.

#include "filters/request_kind.h"

#include "core/header_list.h"
#include "core/header_node.h"
#include "filters/blocklist_abp.h"

namespace sievo {

namespace {

// A missing header, a null text and an empty value all give an empty view. The view points into
// the header node, so it is good only while that node keeps its text.
std::string_view Value(const HeaderList& h, std::string_view name) {
    const HeaderNode* n = HeaderFind(h, name);
    if (!n || !n->value.text || n->value.length <= 0) return {};
    return std::string_view(n->value.text, static_cast<size_t>(n->value.length));
}

bool Has(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

// Folds A-Z only, whatever the locale.
std::string LowerCopy(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return r;
}

} // namespace

// Compares the whole value without regard to case. 0 for an unknown value makes KindOfRequest go
// on to Accept.
uint32_t TypeFromFetchDest(std::string_view d) {
    static constexpr struct {
        std::string_view dest;
        uint32_t type;
    } kDests[] = {
        {"document", kTypeDocument},   {"iframe", kTypeSubdocument},
        {"frame", kTypeSubdocument},   {"fencedframe", kTypeSubdocument},
        {"script", kTypeScript},       {"worker", kTypeScript},
        {"sharedworker", kTypeScript}, {"serviceworker", kTypeScript},
        {"audioworklet", kTypeScript}, {"paintworklet", kTypeScript},
        {"style", kTypeStylesheet},    {"image", kTypeImage},
        {"font", kTypeFont},           {"audio", kTypeMedia},
        {"video", kTypeMedia},         {"track", kTypeMedia},
        {"object", kTypeObject},       {"embed", kTypeObject},
        {"empty", kTypeXhr},           {"report", kTypeOther},
        {"manifest", kTypeOther},
    };
    std::string v = LowerCopy(d);
    for (const auto& k : kDests)
        if (k.dest == v) return k.type;
    return 0;
}

uint32_t TypeFromAccept(std::string_view accept) {
    std::string a = LowerCopy(accept);
    if (Has(a, "text/html")) return kTypeDocument;
    if (Has(a, "text/css")) return kTypeStylesheet;
    if (a.compare(0, 6, "image/") == 0) return kTypeImage;
    if (Has(a, "javascript") || Has(a, "ecmascript")) return kTypeScript;
    return 0;
}

uint32_t TypeFromPath(std::string_view path) {
    // The query goes first, since it can hold slashes and dots: "/v1.2/app.js?f=a/b.png" becomes
    // "app.js" and then "js".
    path = path.substr(0, path.find_first_of("?#"));
    size_t slash = path.rfind('/');
    // Cutting the directories keeps the dot in "/v1.2/data" from passing as the start of an
    // extension.
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return 0;
    std::string ext = LowerCopy(path.substr(dot + 1));
    static constexpr struct {
        std::string_view ext;
        uint32_t type;
    } kExts[] = {
        {"js", kTypeScript},  {"mjs", kTypeScript},    {"css", kTypeStylesheet}, {"png", kTypeImage},
        {"jpg", kTypeImage},  {"jpeg", kTypeImage},    {"gif", kTypeImage},      {"webp", kTypeImage},
        {"svg", kTypeImage},  {"ico", kTypeImage},     {"avif", kTypeImage},     {"bmp", kTypeImage},
        {"woff", kTypeFont},  {"woff2", kTypeFont},    {"ttf", kTypeFont},       {"otf", kTypeFont},
        {"eot", kTypeFont},   {"mp4", kTypeMedia},     {"webm", kTypeMedia},     {"mp3", kTypeMedia},
        {"ogg", kTypeMedia},  {"m4a", kTypeMedia},     {"wav", kTypeMedia},      {"m3u8", kTypeMedia},
        {"swf", kTypeObject}, {"html", kTypeDocument}, {"htm", kTypeDocument},
    };
    for (const auto& k : kExts)
        if (k.ext == ext) return k.type;
    return 0;
}

// For "//Example.com:8080/x" b is 2 and the part up to the slash is "Example.com:8080", which ends
// as "example.com".
std::string HostOfUrl(std::string_view url) {
    size_t b = url.find("://");
    b = b == std::string_view::npos ? 0 : b + 3;
    if (b == 0 && url.substr(0, 2) == "//") b = 2;
    size_t e = url.find_first_of("/?#", b);
    std::string_view h = url.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
    // User information goes before the port is cut, since it can hold a colon of its own.
    if (size_t at = h.rfind('@'); at != std::string_view::npos) h.remove_prefix(at + 1);
    if (size_t colon = h.rfind(':'); colon != std::string_view::npos && !h.empty() && h[0] != '[')
        h = h.substr(0, colon);
    return LowerCopy(h);
}

// Goes on to the next sign only while the type is still 0: the Upgrade header, Sec-Fetch-Dest,
// Accept, then the path's extension, and at last kTypeOther.
RequestKind KindOfRequest(const HeaderList& headers, std::string_view url) {
    RequestKind k;
    std::string_view upgrade = Value(headers, "Upgrade");
    if (!upgrade.empty() && LowerCopy(upgrade) == "websocket") k.type = kTypeWebsocket;
    if (!k.type) k.type = TypeFromFetchDest(Value(headers, "Sec-Fetch-Dest"));
    if (!k.type) k.type = TypeFromAccept(Value(headers, "Accept"));
    if (!k.type) {
        size_t b = url.find("://");
        // Starts past the scheme so that its own slashes are not taken for the path.
        b = b == std::string_view::npos ? 0 : b + 3;
        size_t path = url.find('/', b);
        k.type = path == std::string_view::npos ? 0 : TypeFromPath(url.substr(path));
    }
    if (!k.type) k.type = kTypeOther;
    std::string_view referer = Value(headers, "Referer");
    std::string site = LowerCopy(Value(headers, "Sec-Fetch-Site"));
    // Referer wins when present. Without one, only "none" and "same-origin" allow the request's
    // own host as the source; for "cross-site", "same-site" or no header at all the source stays
    // empty, meaning unknown.
    if (!referer.empty())
        k.source = HostOfUrl(referer);
    else if (site == "none" || site == "same-origin")
        k.source = HostOfUrl(url); // typed by the user, or the page's own origin
    return k;
}

} // namespace sievo
