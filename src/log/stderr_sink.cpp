#include "log/stderr_sink.h"

#include <unistd.h>

#include <cstring>

namespace sievo {

const char* LogAnsiColour(char letter) {
    switch (letter) {
    case 'R':
        return "\033[31m";
    case 'w':
        return "\033[37m";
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
    default: // W and every other letter show white
        return "\033[1;37m";
    }
}

StderrSink::StderrSink(std::FILE* out, int colour) : out_(out ? out : stderr) {
    colour_ = colour < 0 ? isatty(fileno(out_)) == 1 : colour != 0;
}

void StderrSink::LogLineAdded(const char* line, bool) {
    if (!line || !*line) return;
    const char* text = line + 1;
    // One write per line so lines of concurrent processes sharing the terminal stay whole.
    if (colour_)
        std::fprintf(out_, "%s%s\033[0m\n", LogAnsiColour(line[0]), text);
    else
        std::fprintf(out_, "%s\n", text);
    std::fflush(out_);
}

} // namespace sievo
