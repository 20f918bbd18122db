/*
 * Resizes through realloc into a separate pointer, so a failed call leaves the descriptor still
 * owning its old block.
 */
#include "match/buffer_ensure.h"

#include <cstdlib>

namespace sievo {

int BufferEnsure(BufferDesc& buf, int size) {
    if (buf.base && buf.size >= size) return 1;
    if (size <= 0) return 0;
    void* p = std::realloc(buf.base, static_cast<size_t>(size));
    if (!p) return 0;
    buf.base = static_cast<char*>(p);
    buf.size = size;
    return size;
}

} // namespace sievo
