#include "proxy/upgrade.h"

#include <poll.h>
#include <strings.h>

#include <cerrno>

#include <string>
#include <vector>

#include "core/header_list.h"
#include "core/header_node.h"
#include "core/session.h"
#include "log/log.h"
#include "proxy/con_count.h"
#include "proxy/error_page.h"
#include "proxy/pipe_plex.h"
#include "proxy/proxy_log.h"
#include "proxy/reply.h"
#include "proxy/reply_framing.h"
#include "transport/base_stage.h"
#include "transport/ssl_ops.h"
#include "transport/stage.h"

namespace sievo {

namespace {

const char kUnaskedUpgrade[] = "<span class='err1'>Unasked protocol switch</span><p>\n"
                               "The server switched protocols...<br>\n"
                               "<span class='err2'> %s </span><br>\n"
                               "The request did not ask for an upgrade.\n";

// Whether a side's next read cannot wait: bytes read ahead by its base stage, or under SSL
// bytes decrypted and waiting (which no poll of the socket shows) or a whole record.
bool HoldsBytes(Conn& c) {
    return !HeldInput(c).empty() || (c.ssl && SslInputAtHand(c) == 1);
}

// 1 to go on, 0 when the side ended or a write failed.
int MoveChunk(Conn& from, Conn& to, char* buf) {
    const int n = ChainRead(from, buf, kPipeStep);
    if (n <= 0) return 0;
    return ChainWrite(to, buf, n) == n && ChainFlush(to) >= 0;
}

// SocPipePlex through the chains, for sides that speak SSL: the relay works on what the SSL
// layer decrypts, never on the records.
int ChainPipePlex(Conn& browser, Conn& remote) {
    if (!browser.ssl && !remote.ssl) return SocPipePlex(browser, remote);
    SetBodyLimit(browser.chain, kBodyUnlimited);
    SetBodyLimit(remote.chain, kBodyUnlimited);
    browser.recv_timeout = remote.recv_timeout = 0;
    std::vector<char> buf(kPipeStep);
    for (;;) {
        bool b_ready = HoldsBytes(browser);
        bool r_ready = HoldsBytes(remote);
        if (!b_ready && !r_ready) {
            pollfd fds[2] = {{browser.Sock(), POLLIN, 0}, {remote.Sock(), POLLIN, 0}};
            const int ready = poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || ((fds[0].revents | fds[1].revents) & (POLLERR | POLLNVAL))) return 0;
            b_ready = fds[0].revents & (POLLIN | POLLHUP);
            r_ready = fds[1].revents & (POLLIN | POLLHUP);
        }
        if (b_ready && !MoveChunk(browser, remote, buf.data())) return 1;
        if (r_ready && !MoveChunk(remote, browser, buf.data())) return 1;
    }
}

} // namespace

bool AsksUpgrade(const HeaderList& headers) {
    if (!HeaderFind(headers, "Upgrade")) return false;
    for (const std::string& m : ListMembers(headers, "Connection"))
        if (strcasecmp(m.c_str(), "upgrade") == 0) return true;
    return false;
}

int RelayUpgrade(Session& s, Conn& remote) {
    Conn& browser = s.client;
    // Whatever follows is no HTTP: neither connection carries another request.
    browser.Clear(ConnFlags::KeepAlive);
    remote.Clear(ConnFlags::KeepAlive);
    if (!s.req.Has(ReqFlags::Upgrade)) {
        if (LogWants(kLogAny)) LogLine("RUnasked protocol switch refused");
        SendErrorPage(browser, "502 Bad Gateway", kUnaskedUpgrade, remote.status->status.c_str());
        return 0;
    }
    if (!WriteReplyHead(browser, remote)) return 0;
    if (LogWants(kLogAny)) LogLine("R+++Switched protocols %d:+++", browser.ConnId);
    const RelayOutsideCount relaying;
    (void)ChainPipePlex(browser, remote); // closing
    return 0;
}

} // namespace sievo
