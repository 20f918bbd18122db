// Output gathering while a page is scanned. The engine writes unmatched text in small pieces
// and the matcher flushes the browser's chain before every fetch, which without this stage
// means a packet for every kilobyte of page. The stage holds the text instead, and lets it go
// just before the proxy would wait for the server: the input's read is watched for the whole
// run, so that the browser has everything filtered so far whenever a socket read would block,
// whatever the stages between (chunk framing, a decoder) still need before they deliver.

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

struct GatherData;

// The run of this thread whose input is watched (one page is filtered at a time per thread).
thread_local GatherData* tWatched = nullptr;

struct GatherData : StageData {
    Stage* stage = nullptr;
    Conn* input = nullptr;
    const ConnOps* input_ops = nullptr; // the input's own operations, put back at the end
    ConnOps watched{};                  // the same, with a read that lets the output go first
    std::vector<char> held;
    bool unflushed = true; // written since the last flush (the head and <start> text before)
    bool failed = false;   // a write below failed while the stage let its text go

    ~GatherData() override {
        if (input && input->ops == &watched) input->ops = input_ops;
        if (tWatched == this) tWatched = nullptr;
    }
};

GatherData& D(Stage& st) {
    return st.Data<GatherData>();
}

// Writes what the stage holds to the stages below. False when that failed.
bool Drain(GatherData& d) {
    if (d.held.empty()) return !d.failed;
    const int n = static_cast<int>(d.held.size());
    const int r = PassWrite(*d.stage, d.held.data(), n);
    d.held.clear();
    if (r != n) d.failed = true;
    return !d.failed;
}

// Whether a read of the input's own operation may block: nothing decrypted or whole record
// waits under SSL, or nothing waits on the socket. Input without a socket (a file) never waits.
bool ReadMayWait(Conn& in) {
    if (in.ssl) return SslInputAtHand(in) != 1;
    const int fd = in.Sock();
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR));
}

int WatchedRead(Conn& in, char* buf, int size) {
    GatherData* d = tWatched;
    const ConnOps* own = d && d->input == &in ? d->input_ops : nullptr;
    if (!own || !own->read) return -1;
    if (d->unflushed && ReadMayWait(in)) {
        // A broken browser shows in its SendFailed, which the scan looks at after the fetch.
        if (Drain(*d) && PassFlush(*d->stage) < 0) d->failed = true;
        d->unflushed = false;
    }
    return own->read(in, buf, size);
}

int GatherWrite(Stage& st, const char* data, int n) {
    if (n <= 0) return 0;
    GatherData& d = D(st);
    d.unflushed = true;
    if (d.held.size() + static_cast<size_t>(n) > kGatherSize && !Drain(d)) return -1;
    if (n >= kGatherSize) return PassWrite(st, data, n);
    d.held.insert(d.held.end(), data, data + n);
    return n;
}

// The watched read lets the text go when it has to.
int GatherFlush(Stage&) {
    return 0;
}

int GatherEnd(Stage& st) {
    return Drain(D(st)) ? PassEnd(st) : -1;
}
int GatherClose(Stage& st) {
    return Drain(D(st)) ? PassClose(st) : -1;
}

} // namespace

// Whether the next read of the input is sure not to wait: body bytes are buffered in its base
// stage (framing alone, such as the line end after a chunk, does not count) or waiting on its
// socket (under SSL: decrypted, or a whole record on the socket).
bool InputAtHand(Conn& in) {
    if (in.base && in.base->data) {
        const BaseStageData& b = in.base->Data<BaseStageData>();
        if (b.in_pos < b.in_fill && b.body_limit != 0) return true;
    }
    if (in.ssl) return SslInputAtHand(in) == 1;
    const int fd = in.Sock();
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

Stage* PushOutputGather(Conn& browser, Conn& remote) {
    // The source view writes its markup below its own stage after a flush: held text would
    // come after markup that belongs behind it.
    if (FindStage(browser.chain, StageKind::SourceStage)) return nullptr;
    if (!remote.ops || !remote.ops->read || tWatched) return nullptr;
    auto data = std::unique_ptr<GatherData>(new (std::nothrow) GatherData);
    if (!data) return nullptr;
    try {
        data->held.reserve(kGatherSize);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    GatherData* d = data.get();
    Stage* st = NewStage(browser, StageKind::None, std::move(data));
    if (!st) return nullptr;
    st->write = GatherWrite;
    st->flush = GatherFlush;
    st->end = GatherEnd;
    st->close = GatherClose;
    d->stage = st;
    d->input = &remote;
    d->input_ops = remote.ops;
    d->watched = *remote.ops;
    d->watched.read = WatchedRead;
    remote.ops = &d->watched;
    tWatched = d;
    return PushStage(st);
}

bool PopOutputGather(Stage* st) {
    if (!st) return true;
    const bool ok = Drain(D(*st));
    st->destroy(*st);
    return ok;
}

} // namespace sievo
