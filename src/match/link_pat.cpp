/*
 * Builds, copies, searches and frees singly linked chains whose nodes only borrow their Patterns.
 * Copies share Patterns but not nodes, so each chain needs its own LinkFreeList.
 */
#include "match/link_pat.h"

#include "match/fatal_box.h"

#include <new>

namespace sievo {

LinkPat* LinkNew(Pattern* pat, LinkPat* next) {
    LinkPat* n = new (std::nothrow) LinkPat;
    if (!n) FatalBox(kLinkNoMemory);
    n->pat = pat;
    n->next = next;
    return n;
}

int LinkFreeList(LinkPat* first) {
    while (first) {
        // Read before the delete, which ends the node's life.
        LinkPat* next = first->next;
        delete first;
        first = next;
    }
    return 1;
}

LinkPat* LinkFindPrev(LinkPat* first, const LinkPat* node) {
    if (!node) return nullptr;
    for (LinkPat* p = first; p; p = p->next) {
        if (p->next == node) return p;
    }
    return nullptr;
}

int LinkCopyList(LinkPat** out, const LinkPat* first) {
    int count = 0;
    LinkPat* head = nullptr;
    LinkPat** tail = &head;
    // Only pat is carried over; user starts at 0 in the new nodes.
    for (const LinkPat* p = first; p; p = p->next) {
        *tail = LinkNew(p->pat, nullptr);
        tail = &(*tail)->next;
        ++count;
    }
    if (out)
        *out = head;
    else
        LinkFreeList(head);
    return count;
}

} // namespace sievo
