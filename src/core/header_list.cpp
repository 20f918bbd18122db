/*
 * Keeps headers as a doubly linked list whose nodes belong to the HeaderList, with names matched
 * without regard to ASCII case. Links are raw pointers; a unique_ptr holds a node only while it is
 * being built or destroyed. Order of arrival is kept, and a search returns the first of several
 * equal names.
 */
#include "core/header_list.h"

#include "core/header_node.h"

#include <memory>
#include <new>
#include <string>

namespace sievo {

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// A value with storage of its own, so that value.text is never null.
bool MakeValue(TextBuf& v, std::string_view value) {
    return TextAppendBytes(&v, value.data(), static_cast<int32_t>(value.size())) != 0;
}

} // namespace

HeaderNode::~HeaderNode() = default;

HeaderList& HeaderList::operator=(HeaderList&& o) noexcept {
    if (this != &o) {
        HeaderFreeAll(*this);
        first = o.first;
        // Emptying the source keeps its destructor from freeing the nodes taken over.
        o.first = nullptr;
    }
    return *this;
}

HeaderList::~HeaderList() {
    HeaderFreeAll(*this);
}

bool HeaderNameEq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

HeaderNode* HeaderFind(const HeaderList& list, std::string_view name) {
    for (HeaderNode* n = list.first; n; n = n->next)
        if (HeaderNameEq(n->name, name)) return n;
    return nullptr;
}

int HeaderSetValue(HeaderList& list, const char* name, std::string_view value) {
    // A null name selects the first node.
    HeaderNode* n = name ? HeaderFind(list, name) : list.first;
    if (!n) return 0;
    // The new value is built aside, so a failed allocation leaves the old one in place.
    TextBuf v;
    if (!MakeValue(v, value)) return 0;
    n->value = std::move(v);
    return 1;
}

HeaderNode* HeaderAppend(HeaderList& list, std::string_view name, std::string_view value) {
    std::unique_ptr<HeaderNode> owned(new (std::nothrow) HeaderNode);
    if (!owned) return nullptr;
    try {
        owned->name.assign(name);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!MakeValue(owned->value, value)) return nullptr;
    HeaderNode* node = owned.release(); // the list owns it from here
    // link addresses the pointer to fill in: list.first for an empty list, otherwise the last
    // node's next.
    HeaderNode** link = &list.first;
    HeaderNode* prev = nullptr;
    while (*link) {
        prev = *link;
        link = &(*link)->next;
    }
    node->prev = prev;
    *link = node;
    return node;
}

int HeaderRemove(HeaderList& list, HeaderNode* node, const char* name) {
    if (!node) node = name ? HeaderFind(list, name) : nullptr;
    if (!node) return 0;
    // Only a node without a predecessor is compared with the list's head, so the caller must pass
    // a node of this very list.
    if (node->prev)
        node->prev->next = node->next;
    else if (list.first == node)
        list.first = node->next;
    else
        return 0; // not on this list
    if (node->next) node->next->prev = node->prev;
    std::unique_ptr<HeaderNode> gone(node); // the list lets go of it
    return 1;
}

void HeaderFreeAll(HeaderList& list) {
    HeaderNode* n = list.first;
    list.first = nullptr;
    while (n) {
        std::unique_ptr<HeaderNode> gone(n); // the list lets go of it
        // n moves on before gone is destroyed at the end of the pass, so next is read from a live
        // node.
        n = n->next;
    }
}

} // namespace sievo
