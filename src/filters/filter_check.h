#pragma once
// Mistakes in a filter that still compiles: a "$NAME(" that names no command is taken as plain
// text, so the filter loads and quietly does something else than meant.

#include <initializer_list>
#include <string>
#include <string_view>

namespace sievo {

struct FilterText {
    const char* field; // "Match", "Replace" ...
    const std::string& text;
};

// Tells ConfigDropped about each field that holds an unknown command (the record is kept).
void ReportUnknownCommands(std::string_view section, std::string_view record,
                           std::initializer_list<FilterText> texts);

} // namespace sievo
