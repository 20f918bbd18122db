#include "startup/tool_commands.h"

#include "config/config_check.h"
#include "filters/blocklist_list_test.h"
#include "startup/match_test_cli.h"
#include "startup/proxy_test_tool.h"
#include "transport/ssl_make_ca.h"

namespace sievo {

// To add a tool command: write `int YourTool(std::span<const std::string> args)` (in a file of
// its own here in startup/ when it loads a configuration or needs several subsystems), declare
// it in a header, include that header here and add one line to the table. The tool parses its own arguments;
// it prints its usage and returns 2 on bad ones.
const ToolCommand kToolCommands[] = {
    {"--check", "FILE [--write OUT]", CheckConfigTool},
    {"--list-test", kListTestUsage, ListTestTool},
    {"--make-ca", "", MakeCaTool},
    {"--match-test", kMatchTestUsage, MatchTestTool},
    {"--test-proxy", "ENTRY [--test-port N]", TestProxyTool},
    {nullptr, nullptr, nullptr},
};

const ToolCommand* FindToolCommand(const std::string& option) {
    for (const ToolCommand* t = kToolCommands; t->name; ++t)
        if (option == t->name) return t;
    return nullptr;
}

} // namespace sievo
