/*
 * Formats into a fixed stack buffer, where vsnprintf keeps at most 1023 characters and the
 * terminator, then posts the line.
 */
#include "proxy/proxy_log.h"

#include <cstdarg>
#include <cstdio>

#include "log/log.h"

namespace sievo {

int LogLine(const char* fmt, ...) {
    char line[kProxyLogLine];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    return LogPost(line);
}

} // namespace sievo
