/*
 * Bounds the time a browser may take to send a request and answers 408 when it is too slow.
 * ReadRequestLine waits for the first byte under recv_timeout, then reads the line under the fixed
 * read_deadline. That deadline stays armed on success, so the caller must clear it after the
 * header block.
 */
#include "proxy/request_timeout.h"

#include <algorithm>

#include "core/app_state.h"
#include "core/conn.h"
#include "log/log.h"
#include "platform/posix.h"
#include "proxy/error_page.h"
#include "proxy/proxy_log.h"
#include "transport/header_read.h"

namespace sievo {

int HeadLimitSeconds() {
    // A setting of 30 gives 30, 300 is cut to 60, and 0 also gives 60.
    const int t = gApp.ClientTimeout;
    return t > 0 ? std::min(t, kHeadHardCap) : kHeadHardCap;
}

int BodyIdleSeconds() {
    return HeadLimitSeconds();
}

int ReadRequestLine(Conn& client, char* line, int size) {
    client.Clear(ConnFlags::TimedOut);
    client.recv_timeout = gApp.ClientTimeout;
    char first[2];
    const int began = PeekText(client, first, 1);
    client.recv_timeout = 0;
    if (size > 0) line[0] = 0;
    if (began <= 0) return 0;
    client.read_deadline = TickMs() + static_cast<uint64_t>(HeadLimitSeconds()) * 1000;
    const int n = ReadLine(client, line, size);
    if (!client.Has(ConnFlags::TimedOut)) return n;
    client.read_deadline = 0;
    // 0 - 1 gives -1, which sets a cut line apart from no request.
    return AnswerRequestTimeout(client) - 1;
}

int AnswerRequestTimeout(Conn& client) {
    client.read_deadline = 0;
    LogLine("R** %d Request head or body too slow: timed out **", client.ConnId);
    SendErrorPage(client, "408 Request Timeout",
                  "<span class='err1'>Request Timeout</span><p>\n"
                  "The Sievomat waited too long for the rest of the request...<br>\n"
                  "<span class='err2'> %s </span><br>\n"
                  "The browser stopped sending before the request was complete.\n",
                  "");
    return 0;
}

} // namespace sievo
