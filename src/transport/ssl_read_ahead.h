// A browser may write its TLS ClientHello in the same packet as the CONNECT head, so the
// base stage that read the head holds the first bytes of the handshake. They belong to the
// SSL connection and must reach it before anything the socket brings. A head read up to a
// lone CR (a proxy's answer to CONNECT) may have its LF still to come: it is no handshake byte.
#pragma once

#include <openssl/ssl.h>

namespace sievo {

struct Conn;

// Gives ssl the conn's socket for reading and writing. Bytes held unread in the conn's base
// stage move to the SSL connection, which reads them before the socket's; the second byte of a
// line end the base stage still awaited is dropped when the socket brings it. 1 on success.
[[nodiscard]] int SslSetConnIo(SSL* ssl, Conn& conn);

// Bytes moved over from the base stage that the SSL connection has not read yet.
int SslReadAheadLeft(SSL* ssl);

} // namespace sievo
