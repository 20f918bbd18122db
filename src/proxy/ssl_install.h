// Connects the SSL layer to the request cycle.
#pragma once

namespace sievo {

// Fills the request cycle's SSL entries: the SSL operations, loading, the decrypted tunnel's
// start and the cipher line of the head log. Idempotent.
void InstallSslLayer();

} // namespace sievo
