#pragma once

namespace sievo {

// Fills the request cycle's hooks for header filters, web page filters and GIF freezing.
void InstallFilterHooks();

} // namespace sievo
