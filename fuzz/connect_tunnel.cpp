// Feeds one input as what a browser sends on a CONNECT: the CONNECT line and its header block,
// then the first bytes inside the decrypted tunnel (a request line made absolute with the
// tunnel's host, its header block and a body in the framing it announces).

#include "core/session.h"
#include "fuzz_stream.h"
#include "proxy/forward.h"
#include "proxy/request_body.h"
#include "proxy/url_parse.h"
#include "transport/header_read.h"
#include "transport/ssl_ops.h"
#include "transport/stage.h"

#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace sievo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    auto s = std::make_unique<Session>();
    int client_sock = 0;
    s->client.line_buf = s->line;
    s->client.request = &s->req;
    s->client.status = &s->reply;
    fuzz::Wire(s->client, &client_sock);
    s->client.Set(ConnFlags::BrowserSide);
    Conn& client = s->client;
    RequestInfo& r = s->req;
    fuzz::Feed(client, data + 1, size - 1, data[0] % 48 + 1);

    if (ReadLine(client, s->line, kLineBufSize) <= 4 || strncasecmp(s->line, "CONNECT ", 8) != 0) return 0;
    if (!ParseRequestLine(*s) || !ReadHeaderBlock(client)) {
        HeaderFreeAll(client.headers);
        return 0;
    }
    HeaderFreeAll(client.headers);
    if (!SslTunnelHostOk(r.host, r.host_len)) return 0;
    s->tunnel_host.assign(r.host, static_cast<std::size_t>(r.host_len + r.port_text_len));
    client.Set(ConnFlags::SslTunnel | ConnFlags::SslStarted | ConnFlags::SslServer);

    if (ReadLine(client, s->line, kLineBufSize) <= 4) return 0;
    r = RequestInfo();
    TunnelUrl(*s);
    if (ParseRequestLine(*s) && ReadHeaderBlock(client) && CheckRequestFraming(*s)) {
        BodySink dropped;
        if (RequestIsChunked(client)) (void)RelayChunkedBody(client, dropped); // fuzzed
    }
    HeaderFreeAll(client.headers);
    return 0;
}
