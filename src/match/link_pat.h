// LinkPat: a node of a chain that selects filters. A chain owns its nodes, never the Patterns.
#pragma once

#include <cstdint>

namespace sievo {

struct Pattern;

struct LinkPat {
    Pattern* pat = nullptr;
    LinkPat* next = nullptr;
    uint32_t user = 0; // free for the chain's user (the web page engine's per-run mark)
};

constexpr const char* kLinkNoMemory = "Not enough memory to create new LinkPat!";

// A new node; when memory runs out the user is told and the process ends with exit code 1.
LinkPat* LinkNew(Pattern* pat, LinkPat* next);
// Frees every node of the chain; returns 1.
int LinkFreeList(LinkPat* first);
// The node whose next is node; nullptr when node is first or not in the chain.
LinkPat* LinkFindPrev(LinkPat* first, const LinkPat* node);
// Stores in *out a new chain of nodes pointing at the same Patterns, in order (nullptr for an
// empty source); returns the node count.
int LinkCopyList(LinkPat** out, const LinkPat* first);

} // namespace sievo
