#pragma once
// The connection counters of the request cycle.

namespace sievo {

// Changes the active connection count by delta (0 only reads it) and shows it. The first
// request after a pause reloads the blocklist files that changed. Returns the count.
int SetConCount(int delta);

// Changes the number of client threads by delta (0 only reads it). Returns the count.
int ClientCount(int delta);

} // namespace sievo
