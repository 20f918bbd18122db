#pragma once
// The [Proxies] section of a configuration file: option lines, then one line per entry with
// ">" before the current proxy.

#include <cstddef>
#include <cstdio>

namespace sievo {

// Longest [Proxies] line read, in characters.
constexpr std::size_t ProxiesLineMax = 1023;

// Reads the section's lines from the stream (positioned after the "[Proxies]" line) up to the
// next section or the end. A full load calls ProxyStateReset first; a merge adds entries and
// options to those present. Repeated entries and malformed lines are dropped. Returns the
// number of entries added.
int ReadProxiesSection(std::FILE* stream);

// Writes "[Proxies]" and the section. Entries the selector dialog has only added so far (new)
// are left out; those it only marked deleted are still written.
void WriteProxiesSection(std::FILE* stream);

} // namespace sievo
