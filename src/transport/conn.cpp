/*
 * Destroys the stages attached to a connection when it goes away.
 */
#include "core/conn.h"

#include "transport/stage.h"

namespace sievo {

Conn::~Conn() {
    DestroyStages(*this);
}

} // namespace sievo
