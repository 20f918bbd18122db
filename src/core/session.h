#pragma once
// One browser connection's state, owned by its client thread: the browser side, the server
// side and the parsed request. Both Conns point at the shared request, reply status and line
// buffer of the Session.

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "core/conn.h"
#include "core/header_list.h"
#include "core/request_body.h"
#include "core/request_info.h"
#include "text/text_buf.h"

namespace sievo {

// The reply's status line. Version 0.9 for a reply without one.
struct ReplyStatus {
    std::uint8_t http_major = 0;
    std::uint8_t http_minor = 0;
    // The request's variables ($SET, $GET, $TST), one node each; emptied after every request.
    HeaderList vars;
    // The status line after the version, e.g. "200 OK".
    TextBuf status;
};

// Cut applied to the whole status line before the status text is taken.
inline constexpr int kStatusLineCut = 128;

struct Session {
    Conn client; // browser side, BrowserSide set
    Conn remote; // server or external proxy side
    RequestInfo req;
    ReplyStatus reply;
    RequestBody body;             // the request body as it went out, for a retry
    char line[kLineBufSize] = {}; // the request line as read, then scratch space
    // "host:port" of a decrypted CONNECT tunnel, empty for none. Kept here, not in req: the
    // request record is copied byte for byte as a snapshot.
    std::string tunnel_host;
    bool tunnel_plain = false; // the tunnel carries HTTP without TLS
    // What killed the current request ("the header filter ..."), for the killed page.
    std::string kill_note;

    // The remote Conn's socket handle and peer address live here (the client's socket lives
    // in the listener's holder).
    int remote_socket = kNoSocket;
    PeerAddr remote_peer = {};
};

} // namespace sievo
