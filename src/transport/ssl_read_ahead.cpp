#include "transport/ssl_read_ahead.h"

#include "core/conn.h"
#include "transport/base_stage.h"

#include <openssl/bio.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace sievo {

namespace {

struct HeldBytes {
    std::string bytes;
    size_t pos = 0;
    char partner = 0; // dropped when it starts what the socket brings first (TakePartner)
    int Left() const { return static_cast<int>(bytes.size() - pos); }
};

HeldBytes* Held(BIO* b) {
    return static_cast<HeldBytes*>(BIO_get_data(b));
}

// A filter BIO on the socket BIO: reads take the held bytes first, all else goes to the socket.
int HeldRead(BIO* b, char* out, int len) {
    HeldBytes* h = Held(b);
    BIO_clear_retry_flags(b);
    if (h && h->Left() > 0) {
        const int n = std::min(len, h->Left());
        std::memcpy(out, h->bytes.data() + h->pos, static_cast<size_t>(n));
        h->pos += static_cast<size_t>(n);
        return n;
    }
    for (;;) {
        const int r = BIO_read(BIO_next(b), out, len);
        BIO_copy_next_retry(b);
        if (r <= 0 || !h || h->partner == 0) return r;
        const char partner = h->partner;
        h->partner = 0;
        if (out[0] != partner) return r;
        if (r > 1) { // else the partner came alone: read on
            std::memmove(out, out + 1, static_cast<size_t>(r - 1));
            return r - 1;
        }
    }
}

int HeldWrite(BIO* b, const char* data, int len) {
    BIO_clear_retry_flags(b);
    const int r = BIO_write(BIO_next(b), data, len);
    BIO_copy_next_retry(b);
    return r;
}

long HeldCtrl(BIO* b, int cmd, long num, void* ptr) {
    BIO* next = BIO_next(b);
    if (cmd == BIO_CTRL_PENDING) {
        const HeldBytes* h = Held(b);
        return (h ? h->Left() : 0) + (next ? BIO_ctrl(next, cmd, num, ptr) : 0);
    }
    return next ? BIO_ctrl(next, cmd, num, ptr) : 0;
}

int HeldCreate(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

int HeldDestroy(BIO* b) {
    delete Held(b);
    BIO_set_data(b, nullptr);
    return 1;
}

// Made once and kept for the life of the process, as OpenSSL's own methods are.
const BIO_METHOD* HeldMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_FILTER, "read-ahead");
        if (m && (!BIO_meth_set_read(m, HeldRead) || !BIO_meth_set_write(m, HeldWrite) ||
                  !BIO_meth_set_ctrl(m, HeldCtrl) || !BIO_meth_set_create(m, HeldCreate) ||
                  !BIO_meth_set_destroy(m, HeldDestroy))) {
            BIO_meth_free(m);
            m = nullptr;
        }
        return m;
    }();
    return method;
}

} // namespace

int SslSetConnIo(SSL* ssl, Conn& conn) {
    std::string in_hand(HeldInput(conn));
    DropHeldInput(conn);
    // A line end's second byte is awaited only when nothing came after its first.
    const char partner = TakePartner(conn);
    if (in_hand.empty() && partner == 0) return SSL_set_fd(ssl, conn.Sock());
    const BIO_METHOD* method = HeldMethod();
    auto* held = new (std::nothrow) HeldBytes;
    BIO* filter = method && held ? BIO_new(method) : nullptr;
    BIO* sock = filter ? BIO_new_socket(conn.Sock(), BIO_NOCLOSE) : nullptr;
    if (!sock) {
        delete held;
        BIO_free(filter);
        return 0;
    }
    held->bytes = std::move(in_hand);
    held->partner = partner;
    BIO_set_data(filter, held);
    SSL_set_bio(ssl, BIO_push(filter, sock), filter); // one BIO both ways: SSL takes one reference
    return 1;
}

int SslReadAheadLeft(SSL* ssl) {
    BIO* rbio = ssl ? SSL_get_rbio(ssl) : nullptr;
    return rbio ? static_cast<int>(BIO_pending(rbio)) : 0;
}

} // namespace sievo
