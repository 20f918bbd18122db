#pragma once
// The error replies the proxy writes itself: a fixed page template around one HTML snippet.

namespace sievo {

struct Conn;

// Bound of the HTML-escaped argument.
inline constexpr int kErrorArgMax = 128;

// The head every error page follows.
inline constexpr char kErrorHead[] = "Content-type: text/html\r\nConnection: close\r\n\r\n";

// Writes the template with the snippet's "%s" replaced by the escaped argument, and clears
// the conn's KeepAlive. Toward the browser end of an SSL tunnel the style sheet and the
// picture are written into the page. The caller writes the status line and kErrorHead first. Returns 1.
int ErrorPage(Conn& conn, const char* snippet, const char* arg);

// "HTTP/1.1 " status "\r\n", kErrorHead and the page. Returns 1.
int SendErrorPage(Conn& conn, const char* status, const char* snippet, const char* arg);

} // namespace sievo
