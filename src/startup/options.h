#pragma once

// The command line: sievomat [--headless] [--home DIR] [--port N] [--log] [ARG], --help,
// --version, and the tool commands of startup/tool_commands.h.

#include "startup/tool_commands.h"

#include <string>
#include <vector>

namespace sievo {

inline constexpr int kExitUsage = 2;      // bad command line
inline constexpr int kExitListenFail = 3; // --headless and the port cannot be listened on

struct Options {
    bool headless = false; // given explicitly
    bool log = false;
    bool log_full = false; // --log=full: the header blocks instead of one line per request
    bool help = false;
    bool version = false;
    std::string home;
    int port = 0; // 0 = the configured Port
    bool has_arg = false;
    std::string arg;
    const ToolCommand* tool = nullptr;
    std::vector<std::string> tool_args;
};

// 1, or 0 with the reason in *error.
[[nodiscard]] int ParseOptions(int argc, const char* const* argv, Options* out, std::string* error);

// The usage text, one line per form.
std::string UsageText();

} // namespace sievo
