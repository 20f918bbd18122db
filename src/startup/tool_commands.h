#pragma once

// Tool commands: options that run a job instead of the proxy and end with its exit code.
// They run after the program folder is known and the log is attached (--log), before the
// single-instance check, so they work while a proxy runs.

#include <span>
#include <string>

namespace sievo {

struct ToolCommand {
    const char* name;  // the option that selects it, such as "--check"
    const char* usage; // its arguments for the usage text, such as "FILE [--write OUT]"
    // Gets every argument after the option; returns the process exit code (2 for bad usage).
    int (*run)(std::span<const std::string> args);
};

// The table, terminated by an entry with a null name.
extern const ToolCommand kToolCommands[];

// The entry whose name is `option`, or nullptr.
const ToolCommand* FindToolCommand(const std::string& option);

} // namespace sievo
