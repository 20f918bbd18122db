// Temporary: stands in for the client session until it lands, which deletes this file.
// It answers every connection with a plain 503 page and closes it.
#include "proxy/client.h"

#include "startup/app_state.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace sievo {

int StartClient(int fd, uint32_t) {
    gCounters.ClientCount++;
    static const char kReply[] = "HTTP/1.1 503 Service Unavailable\r\n"
                                 "Content-type: text/html\r\nConnection: close\r\n\r\n"
                                 "<html><body><h1>503 Service Unavailable</h1>"
                                 "<p>The proxy cannot serve requests yet.</p></body></html>\r\n";
    size_t done = 0, len = std::strlen(kReply);
    while (done < len) {
        ssize_t n = send(fd, kReply + done, len - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += size_t(n);
    }
    shutdown(fd, SHUT_WR);
    char sink[512];
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (recv(fd, sink, sizeof sink, 0) > 0) {
    }
    close(fd);
    gCounters.ClientCount--;
    return 0;
}

} // namespace sievo
