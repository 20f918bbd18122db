#include "log/config_report.h"

#include <atomic>

namespace sievo {

namespace {
std::atomic<ConfigDropSink> gSink{nullptr};
} // namespace

ConfigDropSink SetConfigDropSink(ConfigDropSink sink) {
    return gSink.exchange(sink);
}

void ConfigDropped(std::string_view section, std::string_view record, std::string_view why) {
    if (ConfigDropSink sink = gSink.load()) sink(section, record, why);
}

} // namespace sievo
