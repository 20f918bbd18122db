#pragma once
// One header of a header list.

#include "text/text_buf.h"

#include <string>

namespace sievo {

struct HeaderNode {
    HeaderNode* next = nullptr;
    HeaderNode* prev = nullptr;
    std::string name; // as received or given, case kept; may be empty
    TextBuf value;    // without leading blanks; continuation lines joined with one blank

    HeaderNode() = default;
    HeaderNode(const HeaderNode&) = delete;
    HeaderNode& operator=(const HeaderNode&) = delete;
    ~HeaderNode();
};

} // namespace sievo
