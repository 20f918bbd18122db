// Output gathering while a page is scanned. The engine writes unmatched text in small pieces
// and the matcher flushes the browser's chain before every fetch, which without this stage
// means a packet for every kilobyte of page. The stage holds the text instead for as long as
// more input is already at hand, and lets a flush through whenever a fetch may have to wait,
// so that the browser still has all filtered text before the proxy waits for the server.

#include "filters/filter_page.h"

#include "core/conn.h"
#include "transport/base_stage.h"
#include "transport/ssl_ops.h"
#include "transport/stage.h"

#include <poll.h>

#include <memory>
#include <new>
#include <vector>

namespace sievo {

namespace {

struct GatherData : StageData {
    Conn* input = nullptr;
    std::vector<char> held;
};

GatherData& D(Stage& st) {
    return st.Data<GatherData>();
}

} // namespace

// Whether the next read of the input is sure not to wait: bytes are buffered in its base stage
// or waiting on its socket (under SSL: decrypted, or a whole record on the socket).
bool InputAtHand(Conn& in) {
    if (in.base && in.base->data) {
        const BaseStageData& b = in.base->Data<BaseStageData>();
        if (b.in_pos < b.in_fill) return true;
    }
    if (in.ssl) return SslInputAtHand(in) == 1;
    const int fd = in.Sock();
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

namespace {

// Writes what the stage holds to the stages below. False when that failed.
bool Drain(Stage& st) {
    GatherData& d = D(st);
    if (d.held.empty()) return true;
    const int n = static_cast<int>(d.held.size());
    const int r = PassWrite(st, d.held.data(), n);
    d.held.clear();
    return r == n;
}

int GatherWrite(Stage& st, const char* data, int n) {
    if (n <= 0) return 0;
    GatherData& d = D(st);
    if (d.held.size() + static_cast<size_t>(n) > kGatherSize && !Drain(st)) return -1;
    if (n >= kGatherSize) return PassWrite(st, data, n);
    d.held.insert(d.held.end(), data, data + n);
    return n;
}

int GatherFlush(Stage& st) {
    if (InputAtHand(*D(st).input)) return 0;
    return Drain(st) ? PassFlush(st) : -1;
}

int GatherEnd(Stage& st) {
    return Drain(st) ? PassEnd(st) : -1;
}
int GatherClose(Stage& st) {
    return Drain(st) ? PassClose(st) : -1;
}

} // namespace

Stage* PushOutputGather(Conn& browser, Conn& remote) {
    // The source view writes its markup below its own stage after a flush: held text would
    // come after markup that belongs behind it.
    if (FindStage(browser.chain, StageKind::SourceStage)) return nullptr;
    auto data = std::unique_ptr<GatherData>(new (std::nothrow) GatherData);
    if (!data) return nullptr;
    data->input = &remote;
    try {
        data->held.reserve(kGatherSize);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    Stage* st = NewStage(browser, StageKind::None, std::move(data));
    if (!st) return nullptr;
    st->write = GatherWrite;
    st->flush = GatherFlush;
    st->end = GatherEnd;
    st->close = GatherClose;
    return PushStage(st);
}

bool PopOutputGather(Stage* st) {
    if (!st) return true;
    const bool ok = Drain(*st);
    st->destroy(*st);
    return ok;
}

} // namespace sievo
