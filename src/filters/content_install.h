#pragma once

namespace sievo {

// Fills the request cycle's hooks for decoding, the source view and the posted-data log, and
// the web page filter engine's markup writer.
void InstallContentStages();

} // namespace sievo
