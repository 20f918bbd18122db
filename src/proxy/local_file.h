#pragma once
// Replies the proxy makes from local files: the program's html folder on the local pseudo-host
// (error page logo and style sheets, the killed page and picture, any page kept there) and,
// through the "file" URL command, any file of the machine. They are a Conn like a server
// connection, so their replies pass the same reply handling and filters. The file's
// descriptor lives in the remote Conn's socket variable.

#include <string>
#include <string_view>

namespace sievo {

struct Conn;
struct ConnOps;
struct RequestInfo;

// Longest name inside the html folder.
inline constexpr int kHtmlNameMax = 255;
// The pseudo-host's path of the proxy's CA certificate (proxcert.crt of the program folder).
inline constexpr char kCaCertPath[] = "/proxcert.crt";
// The pseudo-host's path of the help pages (help/ of the program folder) and the page the bare
// folder shows.
inline constexpr char kHelpPath[] = "/help/";
inline constexpr char kHelpFirstPage[] = "Contents.html";
// Where the system's table of media types lives (Debian package media-types).
inline constexpr char kMimeTypesFile[] = "/etc/mime.types";

// resolve FileResolve, request FileRequest, read FileRead, write FileWrite, close FileClose.
extern const ConnOps LocalFileOps;

// Gives the remote its request; always 1.
int FileResolve(Conn& remote, Conn* browser);
// Reads and drops the request body, builds the reply head and opens the file. 1 when the
// reply head is ready (200 or 304), 0 when the 400 page went to the browser.
[[nodiscard]] int FileRequest(Conn& remote, Conn* browser);
// Bytes read, 0 at the end of the file, -1 on failure.
[[nodiscard]] int FileRead(Conn& conn, char* buf, int size);
// Drops what is written; returns len.
int FileWrite(Conn& conn, const char* data, int len);
// Closes the file; 0 when it was closed or none was open.
[[nodiscard]] int FileClose(Conn& conn);

// Opens the file the remote's request names. 1 when open.
[[nodiscard]] int OpenLocalFile(Conn& remote);

// The name of the file a request denotes, before a folder's index file is looked for:
// inside the html folder for the pseudo-host (kCaCertPath: the CA certificate), the absolute
// path for the "file" command. Empty when the name may not be served (".." or over-long on
// the pseudo-host, no CA certificate).
std::string LocalFileName(const RequestInfo& r);

// The media type of a path: "text/html" for a folder ("/" at its end) or a path without an
// extension, the system's entry for the extension, "text/plain" for one it does not know.
std::string LocalContentType(std::string_view path);

} // namespace sievo
