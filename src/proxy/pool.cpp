/*
 * Keeps idle server connections in a fixed table whose slots are read and changed under kLockPool.
 * PoolStore moves a connection's socket and SSL state into a slot and empties them in the caller's
 * conn; PoolTake moves them out again to a conn with the same peer and operations. Between the
 * two, PoolAddToSet offers the stored sockets for waiting and PoolCheck afterwards drops those
 * that became ready or grew old. A slot is free exactly when its socket is kNoSocket, so whatever
 * empties a slot must reset that field.
 */
#include "proxy/pool.h"

#include <strings.h>
#include <sys/socket.h>

#include <cerrno>

#include "core/conn.h"
#include "core/proxy_entry.h"
#include "core/request_info.h"
#include "log/log.h"
#include "platform/lock_table.h"
#include "platform/posix.h"
#include "proxy/listener.h"
#include "proxy/proxy_hooks.h"
#include "proxy/proxy_log.h"
#include "transport/sock_addr.h"
#include "transport/sock_ops.h"

namespace sievo {

namespace {

struct PoolSlot {
    PeerAddr address{}; // with its port
    // TickMs() at storing: PoolCheck measures the idle time from it, and PoolStore evicts the slot
    // with the smallest value.
    std::uint64_t stored_at = 0;
    int socket = kNoSocket; // kNoSocket: a free slot
    const ConnOps* ops = nullptr;
    SslPair* ssl = nullptr;
    int conn_id = 0;
    std::uint32_t host_hash = 0; // 0: any host
};

PoolSlot gSlots[kPoolSlots];

// Lingering off, then closed through its own operations (for SSL this ends the session).
void CloseSlot(PoolSlot& slot) {
    linger off{0, 0};
    setsockopt(slot.socket, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    int sock = slot.socket;
    // The close operation works on a Conn, so a temporary one is wrapped around the slot's socket
    // and SSL state.
    Conn conn;
    conn.socket = &sock;
    conn.ops = slot.ops;
    conn.ssl = slot.ssl;
    if (slot.ops && slot.ops->close) slot.ops->close(conn);
    slot.socket = kNoSocket;
    slot.ops = nullptr;
    slot.ssl = nullptr;
}

// A connection at rest has nothing to read: bytes (or the end) that arrived after its last reply
// would be taken for the next one.
bool AtRest(int sock, const SslPair* ssl) {
    // Bytes the SSL layer has already taken off the socket would not show in the recv below, so it
    // is asked first.
    if (ssl && gProxyHooks.SslHasPending && gProxyHooks.SslHasPending(ssl)) return false;
    char c;
    ssize_t n;
    do
        n = recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    // Only "would block" means open and silent: 0 is the peer's close, a positive count is unasked
    // data, and another error means a broken socket.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// The null test matters while no SSL operations are installed: a null ops would otherwise equal
// the null SslOps hook.
bool Reusable(const ConnOps* ops) {
    return ops == &SockOps || (ops && ops == gProxyHooks.SslOps);
}

// A connection to an ordinary external proxy may carry requests for any host.
bool BindsHost(const Conn& conn) {
    const ProxyEntry* proxy = conn.request ? conn.request->proxy : nullptr;
    // Direct, SSL and tunnelled connections lead to one host, so PoolStore records its hash. The
    // remaining case, a plain connection to a proxy without the Tunnel mark, is stored with hash
    // 0.
    return !proxy || conn.ops == gProxyHooks.SslOps || proxy->Has(ProxyMarks::Tunnel);
}

} // namespace

// Rotates the hash left by 3 bits and xors in each host byte, sign-extended, then adds the port.
// Letter case counts, so the same name in another case misses the stored connection and gets no
// reuse.
std::uint32_t HostHash(const Conn& conn) {
    std::uint32_t h = 0xAAAAAAAA;
    const RequestInfo& r = *conn.request;
    for (int i = 0; i < r.host_len; i++) {
        h = (h << 3) | (h >> 29);
        h ^= static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(r.host[i])));
    }
    return h + r.port;
}

int PoolTake(Conn& conn) {
    // The test on the first letter below covers POST, PUT and PATCH at once.
    const RequestInfo& r = *conn.request;
    // Never for requests that must not be sent twice, nor for a tunnel.
    if (r.method_len == 0 || r.method[0] == 'P' ||
        (r.method_len == 7 && strncasecmp(r.method, "CONNECT", 7) == 0))
        return 0;
    const std::uint32_t h = HostHash(conn);
    int from = 0;
    {
        LockHold hold(kLockPool);
        for (int i = kPoolSlots - 1; i >= 0; i--) {
            PoolSlot& slot = gSlots[i];
            if (slot.socket == kNoSocket || !SamePeer(slot.address, *conn.peer) || slot.ops != conn.ops ||
                (slot.host_hash && slot.host_hash != h))
                continue;
            // The server may have closed or written since the connection was stored, so it is
            // tested again here; a stale one is dropped and the search goes on.
            if (!AtRest(slot.socket, slot.ssl)) {
                if (LogWants(kLogMiscInfo)) LogLine("wConnection Time-Out: %d", slot.conn_id);
                CloseSlot(slot);
                continue;
            }
            *conn.socket = slot.socket;
            conn.ops = slot.ops;
            conn.ssl = slot.ssl;
            // Doubles as the "found" mark tested after the lock is released, which relies on
            // stored connection numbers being nonzero.
            from = slot.conn_id;
            // Emptied without closing, because conn now owns the socket and the SSL state.
            slot.socket = kNoSocket;
            slot.ops = nullptr;
            slot.ssl = nullptr;
            break;
        }
    }
    if (!from) return 0;
    if (LogWants(kLogMiscInfo)) LogLine("wConnection Reused: %d->%d", from, conn.ConnId);
    return 1;
}

int PoolStore(Conn& conn) {
    // The last body must have been read to its end and intact, or its remaining bytes would
    // precede the next reply. On 0 conn is unchanged and the caller still has to close it.
    if (conn.Sock() == kNoSocket || !Reusable(conn.ops) || !conn.Has(ConnFlags::KeepAlive) ||
        !conn.Has(ConnFlags::BodyDone) || conn.Has(ConnFlags::BodyBroken) ||
        conn.Has(ConnFlags::BrowserSide) || !conn.peer || !AtRest(conn.Sock(), conn.ssl))
        return 0;
    {
        LockHold hold(kLockPool);
        PoolSlot* slot = nullptr;
        for (int i = kPoolSlots - 1; i >= 0 && !slot; i--)
            if (gSlots[i].socket == kNoSocket) slot = &gSlots[i];
        if (!slot) {
            // With no free slot, the connection stored longest ago is closed to make room, so a
            // full pool does not refuse a new one.
            slot = &gSlots[0];
            for (PoolSlot& s : gSlots)
                if (s.stored_at < slot->stored_at) slot = &s;
            CloseSlot(*slot);
        }
        slot->address = *conn.peer;
        slot->socket = conn.Sock();
        slot->ops = conn.ops;
        slot->ssl = conn.ssl;
        slot->conn_id = conn.ConnId;
        slot->stored_at = TickMs();
        slot->host_hash = BindsHost(conn) ? HostHash(conn) : 0;
    }
    *conn.socket = kNoSocket;
    // Cleared along with the socket so that conn no longer refers to the session the slot now
    // owns.
    conn.ssl = nullptr;
    if (LogWants(kLogMiscInfo)) LogLine("wConnection stored: %d", conn.ConnId);
    return 1;
}

int PoolAddToSet(WaitSet& set) {
    LockHold hold(kLockPool);
    int stored = 0;
    for (const PoolSlot& slot : gSlots) {
        if (slot.socket == kNoSocket) continue;
        // Counted before the room test, so the result includes sockets that a full set could not
        // take.
        stored++;
        if (set.count < kWaitSetMax && !set.Has(slot.socket)) (void)set.Add(slot.socket); // infallible
    }
    return stored;
}

int PoolCheck(const WaitSet& set) {
    const std::uint64_t now = TickMs();
    int dropped = 0;
    LockHold hold(kLockPool);
    for (PoolSlot& slot : gSlots) {
        if (slot.socket == kNoSocket) continue;
        // A silent connection stays up to and including the limit: at 180000 ms it is kept, at
        // 180001 ms it is dropped. A ready one goes at any age.
        if (!set.Ready(slot.socket) && now - slot.stored_at <= kPoolIdleMs) continue;
        if (LogWants(kLogMiscInfo)) LogLine("wConnection Time-Out: %d", slot.conn_id);
        CloseSlot(slot);
        dropped++;
    }
    return dropped;
}

void PoolCloseAll() {
    LockHold hold(kLockPool);
    for (PoolSlot& slot : gSlots)
        if (slot.socket != kNoSocket) CloseSlot(slot);
}

// The number is a snapshot: another thread may store or take a connection as soon as the lock is
// released.
int PoolCount() {
    LockHold hold(kLockPool);
    int n = 0;
    for (const PoolSlot& slot : gSlots)
        n += slot.socket != kNoSocket;
    return n;
}

} // namespace sievo
