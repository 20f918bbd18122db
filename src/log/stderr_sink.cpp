#include "log/stderr_sink.h"

#include <unistd.h>

#include <cstring>
#include <ctime>

namespace sievo {

// Colours that read on light and dark terminals alike: the events in the terminal's own
// colour, minor information dimmed, no bold white (invisible on white).
const char* LogAnsiColour(char letter) {
    switch (letter) {
    case 'R':
        return "\033[31m";
    case 'w':
        return "\033[2m";
    case 'G':
        return "\033[32m";
    case 'Y':
        return "\033[33m";
    case 'C':
        return "\033[36m";
    case 'V':
        return "\033[35m";
    case 'B':
        return "\033[34m";
    default: // W and every other letter: the terminal's own colour
        return "\033[39m";
    }
}

StderrSink::StderrSink(std::FILE* out, int colour) : out_(out ? out : stderr) {
    colour_ = colour < 0 ? isatty(fileno(out_)) == 1 : colour != 0;
}

void StderrSink::LogLineAdded(const char* line, bool) {
    if (!line || !*line) return;
    const char* text = line + 1;
    // Each line says when it happened: the log is read later than it is written.
    char stamp[16];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    // One write per line so lines of concurrent processes sharing the terminal stay whole. An
    // empty line only separates blocks: it gets no stamp.
    if (!*text)
        std::fputs("\n", out_);
    else if (colour_)
        std::fprintf(out_, "\033[2m%s\033[0m %s%s\033[0m\n", stamp, LogAnsiColour(line[0]), text);
    else
        std::fprintf(out_, "%s %s\n", stamp, text);
    std::fflush(out_);
}

} // namespace sievo
