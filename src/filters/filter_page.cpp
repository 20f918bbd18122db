#include "filters/filter_page.h"

#include "core/conn.h"
#include "core/request_info.h"
#include "filters/element_hiding.h"
#include "log/log.h"
#include "match/link_pat.h"
#include "match/matcher.h"
#include "match/web_filters_in_use.h"
#include "proxy/reply.h"
#include "transport/sock_addr.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace sievo {

namespace {

constexpr uint16_t kMatchStops = kMatchKill | kMatchWriteFailed;

// Owns what a run allocates: both buffers and the active chain; lets go of the prompt lock
// and of the in-use count however the run ends.
struct PageRun {
    MatchState st{};
    bool counted = false;
    Stage* gather = nullptr;
    Stage* hiding = nullptr;

    ~PageRun() {
        (void)PopOutputGather(gather); // best-effort
        PopHidingStage(hiding);
        MatchRelease(st);
        LinkFreeList(st.active);
        std::free(st.buffers[0].base);
        std::free(st.buffers[1].base);
        if (counted) WebFiltersInUse(-1);
    }
    void Count(bool on) {
        if (on == counted) return;
        WebFiltersInUse(on ? +1 : -1);
        counted = on;
    }
};

void PeerText(const Conn& remote, char* out) {
    out[0] = 0;
    if (remote.peer) PeerAddrText(*remote.peer, out, kPeerAddrText);
}

} // namespace

SourceMarkupFn gSourceMarkup = nullptr;

int FilterPage(Conn& remote, Conn& browser, Pattern* list) {
    PageRun run;
    MatchState& st = run.st;
    st.input = &remote;
    st.output = &browser;
    st.tag = kTagWeb;
    PeerText(remote, st.peer_addr);
    for (BufferDesc& b : st.buffers) {
        b.base = static_cast<char*>(std::malloc(kPageBufferSize));
        b.size = b.base ? kPageBufferSize : 0;
    }
    if (!st.buffers[0].base || !st.buffers[1].base) {
        LogPost(kNoFilterMemory);
        return RelayBody(remote, browser) < 0 ? -1 : 0;
    }
    st.buffer = &st.buffers[0];
    st.output_start = st.buffer->base;

    run.Count(true);
    // Below the gathering stage, which it writes through.
    if (remote.content_kind == kKindPage && browser.request && browser.request->host)
        run.hiding =
            PushHidingStage(browser, std::string_view(browser.request->host, browser.request->host_len));
    SelectWebFilters(st, list);
    if (st.flags & kMatchStops) return 1;
    if (!st.active) {
        // A long unfiltered transfer must not hold up the filter editor.
        run.Count(false);
        // The <end> replacements must not follow a page that did not get out whole.
        if (RelayBody(remote, browser) < 0) st.flags |= kMatchWriteFailed;
        run.Count(true);
    } else {
        run.gather = PushOutputGather(browser, remote);
        ScanPage(st);
        if (!PopOutputGather(run.gather)) st.flags |= kMatchWriteFailed;
        run.gather = nullptr;
        MatchRelease(st);
    }
    WriteEndReplacements(st, list);
    return 1;
}

} // namespace sievo
