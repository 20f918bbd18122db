#include "proxy/local_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <string>

#include "core/app_state.h"
#include "core/header_node.h"
#include "core/session.h"
#include "platform/program_folder.h"
#include "proxy/error_page.h"
#include "proxy/forward.h"
#include "proxy/killed_page.h"
#include "proxy/page_origin.h"
#include "text/config_lines.h"
#include "text/http_date.h"
#include "text/string_helpers.h"
#include "transport/ssl_make_ca.h"

namespace sievo {

namespace {

const char kOpenFailed[] = "<span class='err1'>Error Opening Local File</span><p>\n"
                           "The Sievomat couldn't open the local file...<br>\n"
                           "<span class='err2'> %s </span><br>\n"
                           "Check that the name is correct and the file exists.\n";

const char kIndexPrefix[] = "index.";

std::string DateText(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[kHttpDateLen + 1];
    (void)HttpDate(buf, sizeof buf, tm); // infallible
    return buf;
}

// The request path as a local name, "%XX" decoded.
std::string DecodedPath(const RequestInfo& r) {
    if (!r.path) return {};
    const std::string path(r.path, r.path_len);
    std::string name(path.size() + 1, '\0');
    name.resize(static_cast<std::size_t>(UrlPathToFile(name.data(), path.c_str())));
    return name;
}

// The first "index.*" file of the folder (names compared without case, the lowest name
// wins so that the choice does not depend on the order of the directory), or empty.
std::string FindIndexFile(const std::string& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return {};
    std::string best;
    while (const dirent* d = readdir(dir.get())) {
        if (strncasecmp(d->d_name, kIndexPrefix, sizeof kIndexPrefix - 1) != 0) continue;
        struct stat info {};
        const std::string candidate = folder + d->d_name;
        if (stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (best.empty() || candidate < best) best = candidate;
    }
    return best;
}

// Opens a regular file for reading without blocking on a FIFO; devices, folders and other
// special files are refused. The descriptor, or -1.
int OpenRegularFile(const std::string& name, struct stat* info) {
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A web page must not be able to send the browser to the user's own files: a page opened
// there (a download, say) could read every other file through the same "file" host. Links on
// the proxy's own pages and on the files' own pages are fine, as is a typed URL.
bool FileAskedByOtherSite(const RequestInfo& r, const HeaderList& headers) {
    if (r.Has(ReqFlags::HtmlFolder)) return false;
    const std::string file_host = gApp.UCPrefix + "file";
    return AskedByOtherSite(headers, {kLocalHostName, file_host}, true);
}

// A file of the machine may be a page someone downloaded. It runs in an origin of its own, so
// that it cannot read other files through the "file" host, and its type is never guessed.
bool IsolateLocalFile(const RequestInfo& r, HeaderList& headers) {
    if (r.Has(ReqFlags::HtmlFolder)) return true;
    return HeaderAppend(headers, "Content-Security-Policy", "sandbox allow-scripts") &&
           HeaderAppend(headers, "X-Content-Type-Options", "nosniff");
}
} // namespace

// Gives the remote the open file and the reply headers for it; 1, or 0 when it cannot be used.
static int ServeOpenFile(Conn& remote, int fd, const std::string& name);

const ConnOps LocalFileOps = {FileResolve, FileRequest, FileRead, FileWrite, FileClose};

std::string LocalFileName(const RequestInfo& r) {
    std::string name = DecodedPath(r);
    if (r.Has(ReqFlags::HtmlFolder)) {
        if (name.size() > kHtmlNameMax || name.find("..") != std::string::npos) return {};
        // The CA certificate that browsers import lives beside the configuration, not in the
        // html folder; only the certificate is served, never its key.
        if (name == kCaCertPath) return CaCertFile(ProgramFolder());
        // The help pages have a folder of their own beside html/.
        if (name.starts_with(kHelpPath)) {
            const std::string page = name.substr(sizeof kHelpPath - 1);
            return ProgramFolder() + "help/" + (page.empty() ? kHelpFirstPage : page);
        }
        std::size_t lead = 0;
        while (lead < name.size() && name[lead] == '/')
            lead++;
        return ProgramFolder() + "html/" + name.substr(lead);
    }
    // The "file" command's path stands after the root's slash (file:///home/u/a.htm).
    if (name.empty() || name[0] != '/') name.insert(0, 1, '/');
    return name;
}

int OpenLocalFile(Conn& remote) {
    if (!remote.request || !remote.socket) return 0;
    if (remote.request->Has(ReqFlags::HtmlFolder)) {
        const std::string path = DecodedPath(*remote.request);
        if (path.starts_with(kKilledPagePath)) {
            // A note too old to be kept still gets the plain page.
            struct stat info {};
            int fd = OpenKilledPage(path);
            if (fd < 0) fd = OpenRegularFile(ProgramFolder() + "html/killed.html", &info);
            if (fd < 0) return 0;
            return ServeOpenFile(remote, fd, "killed.html");
        }
    }
    std::string name = LocalFileName(*remote.request);
    if (name.empty()) return 0;
    if (name.back() == '/') {
        name = FindIndexFile(name);
        if (name.empty()) return 0;
    }
    if (IsDeviceName(name)) return 0;
    struct stat info {};
    const int fd = OpenRegularFile(name, &info);
    if (fd < 0) return 0;
    return ServeOpenFile(remote, fd, name);
}

int ServeOpenFile(Conn& remote, int fd, const std::string& name) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        close(fd);
        return 0;
    }
    *remote.socket = fd;
    (void)HeaderAppend(remote.headers, "Last-Modified", DateText(info.st_mtime)); // best-effort
    (void)HeaderAppend(remote.headers, "Content-Length",
                       std::to_string(static_cast<long long>(info.st_size)));   // best-effort
    (void)HeaderAppend(remote.headers, "Content-type", LocalContentType(name)); // best-effort
    return 1;
}

int FileResolve(Conn& remote, Conn* browser) {
    if (browser) remote.request = browser->request;
    return 1;
}

int FileRequest(Conn& remote, Conn* browser) {
    ReplyStatus& st = *remote.status;
    st.http_major = 1;
    st.http_minor = 1;
    (void)TextSet(&st.status, "200 Local file");                              // best-effort
    (void)SendHeadersAndBody(*browser, nullptr);                              // closing
    (void)HeaderAppend(remote.headers, "Date", DateText(std::time(nullptr))); // best-effort
    (void)HeaderAppend(remote.headers, "Server", "Sievomat");                 // best-effort
    (void)HeaderAppend(remote.headers, "Connection", "close");                // best-effort
    // Without its sandbox a file is not served at all.
    const bool isolated = IsolateLocalFile(*remote.request, remote.headers);
    // A local file counts as unchanged once the browser has it, whatever the date says.
    if (isolated && HeaderFind(browser->headers, "If-Modified-Since")) {
        (void)TextSet(&st.status, "304 Not Modified");             // best-effort
        (void)HeaderAppend(remote.headers, "Content-Length", "0"); // best-effort
        return 1;
    }
    if (!isolated || FileAskedByOtherSite(*remote.request, browser->headers) || !OpenLocalFile(remote)) {
        const RequestInfo& r = *remote.request;
        const std::string shown = r.Has(ReqFlags::HtmlFolder) ? DecodedPath(r) : LocalFileName(r);
        SendErrorPage(*browser, "400 Host Not Found", kOpenFailed, shown.c_str());
        return 0;
    }
    return 1;
}

int FileRead(Conn& conn, char* buf, int size) {
    if (conn.Sock() == kNoSocket) return -1;
    ssize_t n;
    do
        n = read(conn.Sock(), buf, static_cast<std::size_t>(size));
    while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

int FileWrite(Conn&, const char*, int len) {
    return len;
}

int FileClose(Conn& conn) {
    if (conn.Sock() == kNoSocket) return 0;
    const int r = close(conn.Sock());
    *conn.socket = kNoSocket;
    return r;
}

} // namespace sievo
