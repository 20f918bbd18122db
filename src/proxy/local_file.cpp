#include "proxy/local_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "match/string_helpers.h"
#include "proxy/error_page.h"
#include "proxy/forward.h"
#include "proxy/header_node.h"
#include "proxy/proxy_hooks.h"
#include "proxy/session.h"
#include "startup/app_state.h"

namespace sievo {

namespace {

const char kOpenFailed[] = "<span class='err1'>Error Opening Local File</span><p>\n"
                           "The Sievomat couldn't open the local file...<br>\n"
                           "<span class='err2'> %s </span><br>\n"
                           "Check that the name is correct and the file exists.\n";

std::string HttpDateOf(std::time_t t) {
    char buf[64];
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

// The html folder file for the request's path, or an empty text when the path may not be
// served: not of the pseudo-host, too long, or climbing out with "..".
std::string HtmlFolderFile(const RequestInfo &r) {
    if (!r.Has(ReqFlags::HtmlFolder))
        return {};
    std::string path(r.path, r.path_len);
    std::string name(path.size() + 1, '\0');
    name.resize(static_cast<std::size_t>(UrlPathToFile(name.data(), path.c_str())));
    while (!name.empty() && name[0] == '/')
        name.erase(0, 1);
    if (name.size() > kHtmlNameMax || name.find("..") != std::string::npos)
        return {};
    if (name.empty() || name.back() == '/')
        name += "index.html";
    return ProgramFolder() + "html/" + name;
}

int FallbackResolve(Conn &, Conn *) { return 1; }

int FallbackRequest(Conn &remote, Conn *browser) {
    ReplyStatus &st = *remote.status;
    st.http_major = 1;
    st.http_minor = 1;
    TextSet(&st.status, "200 Local file");
    SendHeadersAndBody(*browser, nullptr);
    HeaderAppend(remote.headers, "Date", HttpDateOf(std::time(nullptr)));
    HeaderAppend(remote.headers, "Server", "Sievomat");
    HeaderAppend(remote.headers, "Connection", "close");
    if (HeaderFind(browser->headers, "If-Modified-Since")) {
        TextSet(&st.status, "304 Not Modified");
        HeaderAppend(remote.headers, "Content-Length", "0");
        return 1;
    }
    const std::string file = HtmlFolderFile(*remote.request);
    struct stat info {};
    int fd = file.empty() ? -1 : open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        const RequestInfo &r = *remote.request;
        const std::string shown(r.path, r.path_len);
        SendErrorPage(*browser, "400 Host Not Found", kOpenFailed, shown.c_str());
        return 0;
    }
    *remote.socket = fd;
    HeaderAppend(remote.headers, "Last-Modified", HttpDateOf(info.st_mtime));
    HeaderAppend(remote.headers, "Content-Length", std::to_string(static_cast<long long>(info.st_size)));
    HeaderAppend(remote.headers, "Content-type", LocalContentType(file));
    return 1;
}

int FallbackRead(Conn &conn, char *buf, int size) {
    const ssize_t n = read(conn.Sock(), buf, static_cast<std::size_t>(size));
    return n < 0 ? -1 : static_cast<int>(n);
}

int FallbackWrite(Conn &, const char *, int len) { return len; }

int FallbackClose(Conn &conn) {
    if (conn.Sock() == kNoSocket)
        return 0;
    const int r = close(conn.Sock());
    *conn.socket = kNoSocket;
    return r;
}

std::map<std::string, std::string> LoadMimeTypes() {
    std::map<std::string, std::string> types;
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string type, ext;
        words >> type;
        while (words >> ext)
            types.emplace(ext, type);
    }
    return types;
}

} // namespace

const ConnOps LocalFileFallbackOps = {FallbackResolve, FallbackRequest, FallbackRead, FallbackWrite,
                                      FallbackClose};

std::string LocalContentType(const std::string &name) {
    static const std::map<std::string, std::string> types = LoadMimeTypes();
    const auto slash = name.rfind('/');
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "text/html";
    std::string ext = name.substr(dot + 1);
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    const auto it = types.find(ext);
    return it != types.end() ? it->second : "text/plain";
}

int ServeInfoPageOrFallback(Session &s) {
    if (gProxyHooks.ServeInfoPage)
        return gProxyHooks.ServeInfoPage(s);
    const std::string shown(s.req.path, s.req.path_len);
    SendErrorPage(s.client, "400 Host Not Found", kOpenFailed, shown.c_str());
    return 0;
}

} // namespace sievo
