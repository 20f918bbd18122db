#pragma once
// The blocklist entry that matched last on this thread, so that a filter that kills a request
// can say which list and line made it do so.

#include <string>

namespace sievo {

struct ListHit {
    std::string list; // empty: no entry matched since the last ClearListHit
    int line = 0;
};

void NoteBlockListHit(const std::string& list, int line);
void ClearListHit();
const ListHit& LastListHit();

} // namespace sievo
