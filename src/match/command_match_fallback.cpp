// Until the command runtime is linked in, every command fails at match time, as it does for a
// state without connections. The runtime's own definition replaces this one.

#include "match/command_match.h"

namespace sievo {

[[gnu::weak]] const char* CommandMatch(MatchState&, const char*, const uint8_t*) { return nullptr; }

}  // namespace sievo
