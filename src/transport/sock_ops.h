#pragma once
// The plain socket operations of a Conn and their companions.

#include "core/conn.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace sievo {

// Receive buffer asked for on every server socket.
inline constexpr int kSockRecvBuf = 32768;
// How long ClientAlive waits for the browser socket to become readable or writable.
inline constexpr int kClientAliveWait = 15;

// The plain socket table. Its request slot is the forwarding code's; until that is set it
// answers 0.
extern ConnOps SockOps;

// Resolve operation: finds the addresses of the request's target (its external proxy chain
// or its host, IPv6 and IPv4) and stores them with the port in conn.candidates, the first
// also in conn.peer. 1 when known, 0 when the request is
// finished (a 400 page went to the browser).
[[nodiscard]] int SockResolve(Conn& conn, Conn* browser);
// How long connecting to a server's addresses may take in all.
inline constexpr int kConnectTimeoutMs = 75000;
// The host name of a Host-style text ("name", "name:port", "[v6]:port"), len bytes of it
// (0: up to its NUL); an IPv6 literal loses its brackets.
std::string HostName(const char* host, size_t len);
// True when host starts with a bracketed IPv6 address ("[::1]") and nothing else is inside
// the brackets (no zone id).
bool IsIpv6Literal(const char* host, size_t len);
// IPv4 address of name in network byte order, or 0. A dotted address is not looked up. On
// failure a 400 page goes to browser when one is given.
[[nodiscard]] uint32_t ResolveHost(Conn* browser, const char* name);
// 1 connected (new or pooled), 0 failed for good, -1 failed and worth retrying.
[[nodiscard]] int SockOpen(Conn& conn);
// Reports a failed connect to the browser with a 502 page.
void ConnectFailed(Conn& conn, Conn& browser);
// Bytes read (>= 1), 0 at the end of the stream, -1 on failure or time-out; a time-out (of
// recv_timeout or read_deadline) sets TimedOut, not RecvFailed.
[[nodiscard]] int SockRead(Conn& conn, char* buf, int size);
// Bytes sent by one send, -1 on failure (sets SendFailed).
[[nodiscard]] int SockWrite(Conn& conn, const char* data, int len);
// Sends all of a and then all of b, together where the socket takes them: one packet for a
// chunk's size line and its data. an + bn, or -1 on failure (sets SendFailed).
[[nodiscard]] int SockWriteBoth(Conn& conn, const char* a, int an, const char* b, int bn);
// 0 with no socket; else the result of close. The handle becomes none.
[[nodiscard]] int SockClose(Conn& conn);
// 0 when the browser connection is gone (reset, or shut down here) or stuck, 1 when it can be
// written to (also after the browser ended its sending), 2 when it can be written to and has
// data waiting.
int ClientAlive(int sock);
// 1 when data (or an end of stream) arrived on sock within seconds, else 0.
int WaitReadable(int sock, int seconds);
// Waits until the conn's socket is readable within its recv_timeout and read_deadline. 1 when
// it is (or no limit is set), 0 on a time-out, which sets TimedOut.
[[nodiscard]] int WaitConnReadable(Conn& conn);
// Logs "R** %d Socket Error %d for %s **" with the ConnId, the last socket error and op.
void SockError(Conn& conn, const char* op);

} // namespace sievo
