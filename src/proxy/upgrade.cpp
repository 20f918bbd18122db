#include "proxy/upgrade.h"

#include <strings.h>

#include <string>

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

namespace sievo {

namespace {

const char kUnaskedUpgrade[] = "<span class='err1'>Unasked protocol switch</span><p>\n"
                               "The server switched protocols...<br>\n"
                               "<span class='err2'> %s </span><br>\n"
                               "The request did not ask for an upgrade.\n";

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
