/*
 * Sends plain text and header lists down a conn's stage chain, giving up at the first short write
 * because the remainder is not retried.
 */
#include "transport/header_write.h"

#include "core/conn.h"
#include "core/header_node.h"
#include "transport/stage.h"

#include <cstring>

namespace sievo {

namespace {

// An empty piece, such as a header without a value, counts as written and never reaches the chain.
bool WriteAll(Conn& conn, const char* data, int n) {
    return n == 0 || ChainWrite(conn, data, n) == n;
}

} // namespace

int WriteText(Conn& conn, const char* text) {
    return ChainWrite(conn, text, static_cast<int>(std::strlen(text)));
}

int WriteHeaderBlock(Conn& conn, const HeaderList& list) {
    for (const HeaderNode* n = list.first; n; n = n->next) {
        if (!WriteAll(conn, n->name.data(), static_cast<int>(n->name.size())) || !WriteAll(conn, ": ", 2) ||
            !WriteAll(conn, n->value.c_str(), n->value.length) || !WriteAll(conn, "\r\n", 2))
            return 0;
    }
    return WriteAll(conn, "\r\n", 2) ? 1 : 0;
}

} // namespace sievo
