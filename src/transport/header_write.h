#pragma once

#include "core/header_list.h"

namespace sievo {

struct Conn;

// Writes a zero-terminated text to the conn's stage chain; the stage write's result.
[[nodiscard]] int WriteText(Conn& conn, const char* text);
// Writes each node as name ": " value "\r\n", then "\r\n". 1 on success, 0 as soon as one
// write is short.
[[nodiscard]] int WriteHeaderBlock(Conn& conn, const HeaderList& list);

} // namespace sievo
