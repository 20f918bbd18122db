// "--test-proxy ENTRY [--test-port N]": one proxy test from the command line, with the
// credential and options of the [Proxies] section of default.cfg.
#include "startup/proxy_test_tool.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "log/log.h"
#include "log/stderr_sink.h"
#include "platform/program_folder.h"
#include "text/config_lines.h"
#include "upstream/proxies_section.h"
#include "upstream/proxy_test.h"

namespace sievo {

namespace {

constexpr const char* ToolUsage = "usage: sievomat --test-proxy ENTRY [--test-port N]\n";

int Usage(const std::string& why) {
    std::fprintf(stderr, "sievomat: %s\n%s", why.c_str(), ToolUsage);
    return 2;
}

// Prints the lines of the test, not the log's own opening line.
class ToolSink : public LogSink {
public:
    void LogLineAdded(const char* line, bool dropped_oldest) override {
        if (std::string_view(line) != kLogOpenLine) out_.LogLineAdded(line, dropped_oldest);
    }

private:
    StderrSink out_{stdout, 0};
};

void ReadDefaultProxies() {
    std::string path = ProgramFolder() + "default.cfg";
    if (IsDeviceName(path)) return;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return;
    if (FindSection(f, "Proxies")) ReadProxiesSection(f);
    std::fclose(f);
}

} // namespace

int TestProxyTool(std::span<const std::string> args) {
    std::string text;
    int port = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--test-port") {
            if (i + 1 >= args.size()) return Usage("--test-port needs a number");
            port = ParseConfigNumber(args[++i]);
            if (port < 1 || port > 65535)
                return Usage("--test-port must be a number from 1 to 65535: " + args[i]);
        } else if (text.empty()) {
            text = args[i];
        } else {
            return Usage("one proxy entry only: " + args[i]);
        }
    }
    if (text.empty()) return Usage("no proxy entry given");
    std::shared_ptr<ProxyEntry> entry(ParseProxyEntry(text));
    if (!entry) return Usage("not a proxy entry: " + text);

    // The test's log lines are its output.
    std::unique_ptr<ToolSink> sink;
    if (!LogCurrentSink()) {
        sink = std::make_unique<ToolSink>();
        (void)LogOpen(sink.get()); // infallible
    }
    // After the log opened, so that a refused credential store is reported.
    ProxyStateReset();
    ReadDefaultProxies();
    int result = ProxyTest(nullptr, entry, port);
    std::fflush(stdout);
    if (sink) LogClose();
    return result == 1 ? 0 : 1;
}

} // namespace sievo
