#pragma once
// Where section readers tell about what they drop: records that do not compile, list files
// that cannot be read, malformed entry lines, values out of range, unknown sections. A normal
// load tells nobody (the readers drop silently); `sievomat --check` listens.

#include <cstdio>
#include <string_view>

namespace sievo {

// section: the section's name as written between "[" and "]"; record: what names the dropped
// record (a filter's Key or Name, a list's name, the line itself); why: the reason.
using ConfigDropSink = void (*)(std::string_view section, std::string_view record, std::string_view why);

// Installs the listener (nullptr: nobody listens). Returns the one it replaces.
ConfigDropSink SetConfigDropSink(ConfigDropSink sink);

// Tells the listener, if there is one.
void ConfigDropped(std::string_view section, std::string_view record, std::string_view why);

// How many mistakes the latest load by the program found (the load page tells it).
void SetLastLoadFindings(int count);
int LastLoadFindings();

// While a configuration stream is read on this thread, the listener may ask how far it was read
// when the drop was reported (bytes from the start), so that it can name the file's line. -1
// when no stream is known.
long ConfigDropOffset();
class ConfigReportStream {
public:
    explicit ConfigReportStream(std::FILE* stream);
    ~ConfigReportStream();
    ConfigReportStream(const ConfigReportStream&) = delete;
    ConfigReportStream& operator=(const ConfigReportStream&) = delete;

private:
    std::FILE* before_;
};

} // namespace sievo
