#include "proxy/info_pages.h"

namespace sievo {

// Until the blocklists are in, no list is loaded: the pages fall back to the summary.
int InfoBlockLists(TextBuf *) { return 0; }
int InfoBlockList(TextBuf *, std::string_view) { return 0; }

} // namespace sievo
