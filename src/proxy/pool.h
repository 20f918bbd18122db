#pragma once
// The keep-alive pool: server connections that ended a reply cleanly wait here for the next
// request to the same server (or through the same external proxy).

#include <cstdint>

namespace sievo {

struct Conn;
struct WaitSet;

inline constexpr int kPoolSlots = 8;
// A stored connection idle longer than this is dropped.
inline constexpr std::uint64_t kPoolIdleMs = 180000;

// Gives conn a stored connection to its peer (same address, port, operations and host). 1
// when one was taken.
[[nodiscard]] int PoolTake(Conn& conn);
// Stores conn's connection when it may be reused; the caller must then not close it (its
// socket variable is emptied). 1 when stored.
[[nodiscard]] int PoolStore(Conn& conn);
// Adds the stored sockets to the listener's wait set; returns the number stored.
int PoolAddToSet(WaitSet& set);
// Drops stored connections that are ready in the set (closed by the server, or sending
// unasked) or idle too long. Returns how many were dropped.
int PoolCheck(const WaitSet& set);
// Closes every stored connection.
void PoolCloseAll();
// Number of stored connections.
int PoolCount();

// Tells host names apart on one address: a hash of the request's host and port.
std::uint32_t HostHash(const Conn& conn);

} // namespace sievo
