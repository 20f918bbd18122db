/*
 * Looks through a filter's fields in the order given and reports at most one unknown command for
 * each, naming the field; texts without one cause no report.
 */
#include "filters/filter_check.h"

#include "log/config_report.h"
#include "match/compile_command.h"

namespace sievo {

void ReportUnknownCommands(std::string_view section, std::string_view record,
                           std::initializer_list<FilterText> texts) {
    for (const FilterText& t : texts) {
        const std::string name = UnknownCommand(t.text);
        if (!name.empty())
            ConfigDropped(section, record,
                          std::string(t.field) + " uses $" + name +
                              "(, which is no command (the \"$\" is taken as text)");
    }
}

} // namespace sievo
