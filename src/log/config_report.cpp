/*
 * Hands each reported drop to one process-wide listener, while the stream being read is remembered
 * per thread so that the listener can ask for its offset.
 */
#include "log/config_report.h"

#include <atomic>

namespace sievo {

namespace {
std::atomic<ConfigDropSink> gSink{nullptr};
thread_local std::FILE* tStream = nullptr;
std::atomic<int> gLastLoadFindings{0};
} // namespace

ConfigDropSink SetConfigDropSink(ConfigDropSink sink) {
    return gSink.exchange(sink);
}

void ConfigDropped(std::string_view section, std::string_view record, std::string_view why) {
    // Loaded once, so a listener removed between the test and the call cannot leave a null pointer
    // to call.
    if (ConfigDropSink sink = gSink.load()) sink(section, record, why);
}

void SetLastLoadFindings(int count) {
    gLastLoadFindings = count;
}

int LastLoadFindings() {
    return gLastLoadFindings.load();
}

long ConfigDropOffset() {
    return tStream ? std::ftell(tStream) : -1;
}

ConfigReportStream::ConfigReportStream(std::FILE* stream) : before_(tStream) {
    tStream = stream;
}

ConfigReportStream::~ConfigReportStream() {
    tStream = before_;
}

} // namespace sievo
