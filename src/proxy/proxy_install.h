#pragma once

namespace sievo {

// Connects the request cycle to the layers below it: the request operation of the plain
// socket table, the keep-alive pool and the error page for the transport, the pool watch for
// the listener. Idempotent; StartClient and ServeRequest call it.
void InstallProxyService();

} // namespace sievo
