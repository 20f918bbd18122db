#pragma once
// The connection counters of the request cycle.

namespace sievo {

// The longest a new request waits at the gate while a configuration load waits for the
// requests being served to end.
inline constexpr int kRequestGatePauseMs = 1000;

// Changes the active connection count by delta (0 only reads it) and shows it. The first
// request after a pause reloads the blocklist files that changed. A request that counts itself
// in (delta > 0) while a load waits pauses first, at most kRequestGatePauseMs. Returns the
// count.
int SetConCount(int delta);

// Counts the request out for as long as it only relays bytes (an open tunnel, a WebSocket):
// the relay reads no settings, filters or lists, so a configuration load need not wait for the
// browser to close it. The request counts in again when the scope ends.
class RelayOutsideCount {
public:
    RelayOutsideCount() { SetConCount(-1); }
    ~RelayOutsideCount() { SetConCount(+1); }
    RelayOutsideCount(const RelayOutsideCount&) = delete;
    RelayOutsideCount& operator=(const RelayOutsideCount&) = delete;
};

// A load announces that it waits for the active count to reach 0, so that new requests pause
// (HoldNewRequests), and lets them go on again (ReleaseNewRequests). Calls pair up; loads on
// several threads may overlap.
void HoldNewRequests();
void ReleaseNewRequests();
// How many loads hold new requests back now.
int LoadsWaiting();

// Changes the number of client threads by delta (0 only reads it). Returns the count.
int ClientCount(int delta);

} // namespace sievo
