#pragma once
// Growing a heap buffer given by its descriptor, keeping its contents.

#include "match/match_state.h"

namespace sievo {

// 1 when the buffer already holds size bytes (nothing changes); otherwise resizes it to
// exactly size bytes and returns the new size; 0 when no memory could be had (the
// descriptor is unchanged). The block is a malloc block (or none).
[[nodiscard]] int BufferEnsure(BufferDesc& buf, int size);

} // namespace sievo
