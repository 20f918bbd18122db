#pragma once
// The home page at the root of the local pseudo-host: what is switched on, the configuration
// in use, and the way to the info pages, the help and the CA certificate.

namespace sievo {

struct TextBuf;

// Appends the whole page (from "<html>" to "</html>") to out.
void HomePage(TextBuf* out);

} // namespace sievo
