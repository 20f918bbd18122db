#pragma once
// A request may ask the server to switch its connection to another protocol (a WebSocket). After
// the server's 101 the proxy only relays bytes: it can neither filter nor frame what follows.

namespace sievo {

struct Conn;
struct HeaderList;
struct Session;

// "Upgrade" together with an "upgrade" member of "Connection".
[[nodiscard]] bool AsksUpgrade(const HeaderList& headers);

// Answers a 101 reply head: to a request that asked for it, the head goes to the browser as it
// came and both directions are relayed untouched until one side ends; otherwise the browser
// gets a 502. The connections are not used again: returns 0.
int RelayUpgrade(Session& s, Conn& remote);

} // namespace sievo
