// A log sink that writes every line to stderr.
#pragma once

#include "log/log.h"

#include <cstdio>

namespace sievo {

// Writes each line without its letter; coloured by the letter with ANSI colours when the stream
// is a terminal (or when asked to), plain otherwise.
class StderrSink : public LogSink {
public:
    // out: where to write (stderr by default); colour: -1 = when out is a terminal, 0 no, 1 yes.
    explicit StderrSink(std::FILE* out = stderr, int colour = -1);
    void LogLineAdded(const char* line, bool dropped_oldest) override;

private:
    std::FILE* out_;
    bool colour_;
};

// The ANSI sequence that starts a line of this letter ("" for none).
const char* LogAnsiColour(char letter);

} // namespace sievo
