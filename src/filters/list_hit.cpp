/*
 * Keeps one blocklist hit per thread, overwritten by each new note, so filters need no lock here.
 */
#include "filters/list_hit.h"

namespace sievo {

namespace {

thread_local ListHit tLastHit;

} // namespace

void NoteBlockListHit(const std::string& list, int line) {
    tLastHit.list = list;
    tLastHit.line = line;
}

void ClearListHit() {
    tLastHit.list.clear();
    tLastHit.line = 0;
}

const ListHit& LastListHit() {
    return tLastHit;
}

} // namespace sievo
