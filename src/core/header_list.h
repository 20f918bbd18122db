#pragma once
// An ordered list of HTTP headers (request headers of a browser Conn, reply headers of a
// server Conn, the request variables of a Session). Names compare without regard to case;
// several nodes may share a name and lookup finds the first.

#include <string_view>

namespace sievo {

struct HeaderNode; // core/header_node.h

// Owns its nodes; frees them when it goes.
struct HeaderList {
    HeaderNode* first = nullptr;

    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    HeaderList(HeaderList&& o) noexcept : first(o.first) { o.first = nullptr; }
    HeaderList& operator=(HeaderList&& o) noexcept;
    ~HeaderList();

    [[nodiscard]] bool Empty() const { return first == nullptr; }
};

// The first node whose name equals name (A-Z without regard to case), or null.
HeaderNode* HeaderFind(const HeaderList& list, std::string_view name);
// Replaces the value of the first node of that name (of the first node when name is null).
// 1 if set, 0 if no node has that name.
int HeaderSetValue(HeaderList& list, const char* name, std::string_view value);
// Appends a node with copies of name and value. The new node, or null when memory ran out.
[[nodiscard]] HeaderNode* HeaderAppend(HeaderList& list, std::string_view name, std::string_view value);
// Removes node (or, when node is null, the first node of that name) and frees it.
// 1 if a node was removed.
int HeaderRemove(HeaderList& list, HeaderNode* node, const char* name);
// Frees every node and empties the list.
void HeaderFreeAll(HeaderList& list);

// Header names compare equal: same length, A-Z without regard to case.
bool HeaderNameEq(std::string_view a, std::string_view b);

} // namespace sievo
