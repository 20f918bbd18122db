// Feeds one input as a server's reply to a GET or HEAD: status line, header block, then the
// body moved to the browser with its framing (Content-Length, chunked with extensions and
// trailers, until close). The first byte chooses the piece size, the method and the browser's
// version and keep-alive.

#include "core/session.h"
#include "fuzz_stream.h"
#include "proxy/reply.h"
#include "transport/header_read.h"
#include "transport/stage.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace sievo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    auto s = std::make_unique<Session>();
    int client_sock = 0;
    for (Conn* c : {&s->client, &s->remote}) {
        c->line_buf = s->line;
        c->request = &s->req;
        c->status = &s->reply;
    }
    fuzz::Wire(s->client, &client_sock);
    fuzz::Wire(s->remote, &s->remote_socket);
    s->client.Set(ConnFlags::BrowserSide);
    if (mode & 0x40) s->client.Set(ConnFlags::KeepAlive);

    const bool head = mode & 0x20;
    std::strcpy(s->req.line, head ? "HEAD" : "GET");
    s->req.method = s->req.line;
    s->req.method_len = head ? 4 : 3;
    s->req.http_major = 1;
    s->req.http_minor = (mode & 0x80) ? 0 : 1;

    fuzz::Feed(s->remote, data + 1, size - 1, mode % 32 + 1);
    if (ReadStatusLine(s->remote) > 0) {
        if (!(s->reply.http_major == 0 && s->reply.http_minor == 9))
            (void)ReadHeaderBlock(s->remote); // fuzzed
        (void)RelayReply(*s, s->remote);      // fuzzed
        (void)ChainFlush(s->client);          // fuzzed
        (void)ChainEnd(s->client);            // fuzzed
    }
    (void)ChainClose(s->remote); // fuzzed
    HeaderFreeAll(s->remote.headers);
    return 0;
}
