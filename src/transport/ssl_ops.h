// The SSL operations of a Conn: a decrypted tunnel's browser end, and server connections
// reached over SSL.
#pragma once

#include "core/conn.h"

namespace sievo {

struct Session;

// The most plaintext one TLS record carries (RFC 8446 5.1).
inline constexpr int kTlsRecordData = 16384;

// The SSL table, in the slot order of ConnOps. The request operation sends through the
// proxy's forwarding (SslRequest); the proxy fills it in, and until then it finishes at once.
extern ConnOps SslOps;

// Loads SSL when needed (0 when it cannot be), marks conn as an SSL tunnel and resolves its
// target like a plain socket.
[[nodiscard]] int SslResolve(Conn& conn, Conn* browser);
// Bytes read (>= 1), 0 at the end of the stream, -1 on failure or time-out (a time-out does
// not set RecvFailed).
[[nodiscard]] int SslRead(Conn& conn, char* buf, int size);
// Bytes written, -1 on failure (sets SendFailed).
[[nodiscard]] int SslWrite(Conn& conn, const char* data, int len);
// Sends all of a and then all of b in as few TLS records as they need, a together with the
// start of b: a chunk's size line never goes in a record of its own, and the rest of b goes
// from where it lies. an + bn, or -1 on failure (sets SendFailed).
[[nodiscard]] int SslWriteBoth(Conn& conn, const char* a, int an, const char* b, int bn);
// 1 when the next SslRead is sure not to wait: decrypted bytes are held in the SSL connection,
// or a whole record waits on the socket. A readable socket alone is not enough under SSL: it
// may hold only part of a record.
[[nodiscard]] int SslInputAtHand(Conn& conn);
// Ends this side's sending with close_notify; the conn still reads what the peer sends. 1 when
// it went out, 0 when the conn has no finished SSL session or the alert could not be sent.
[[nodiscard]] int SslEndSending(Conn& conn);
// Ends the SSL session (close_notify unless SslEndSending sent it), frees it, then closes the socket. Result
// of SockClose.
[[nodiscard]] int SslClose(Conn& conn);

// Puts SSL on a connected Conn: the server role toward the browser when SslServer is set,
// else the client role toward the server with verification and the certificate prompt.
// > 0 success, <= 0 failure. Once the SSL connection exists the Conn keeps it, gets SslStarted
// and the SSL operations whatever the handshake gave; when it cannot be made, 0 and the Conn
// stays as it was.
[[nodiscard]] int SslStart(Conn& conn);

// For a Conn with SslTunnel: logs "<letter>SSL cipher <protocol> <cipher> (<bits> bits)".
void Ssl_PrintStats(Conn& conn, char letter);

// The decrypted tunnel's start on the browser side of s, after "200 Connection established":
// sets SslServer and SslTunnel on the browser Conn and runs SslStart. 1 when the tunnel is
// decrypted, 0 otherwise.
[[nodiscard]] int SslStartServer(Session& s);

// 1 when the CONNECT target host (no port) may be decrypted: a DNS name or an address, the
// only names a certificate is issued for.
int SslTunnelHostOk(const char* host, int len);

} // namespace sievo
