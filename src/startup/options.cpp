/*
 * Turns the command line into an Options value in one pass from left to right, stopping with a
 * message at the first word it cannot take. A tool command ends the pass, because it takes every
 * word after it. The tool lines of the usage text are built from kToolCommands.
 */
#include "startup/options.h"

#include <cstdlib>

namespace sievo {
namespace {

int ParsePort(const std::string& text, int* port) {
    // Five digits at most keep v below 100000, so the sum cannot overflow; "65536" passes this
    // test and fails the range test below.
    if (text.empty() || text.size() > 5) return 0;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 65535) return 0;
    *port = v;
    return 1;
}

} // namespace

int ParseOptions(int argc, const char* const* argv, Options* out, std::string* error) {
    *out = Options{};
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A lone "-" and an empty word count as the argument, and after "--" so does a word such
        // as "-x".
        if (options_done || a.empty() || a[0] != '-' || a == "-") {
            if (out->has_arg) {
                *error = "only one argument is taken: " + a;
                return 0;
            }
            out->has_arg = true;
            out->arg = a;
            continue;
        }
        if (a == "--") {
            options_done = true;
        } else if (a == "--headless") {
            out->headless = true;
        } else if (a == "--log" || a == "--log=full") {
            out->log = true;
            out->log_full = a == "--log=full";
        } else if (a == "--help" || a == "-h") {
            out->help = true;
        } else if (a == "--version") {
            out->version = true;
        } else if (a == "--home" || a == "--port") {
            if (i + 1 >= argc) {
                *error = a + " needs a value";
                return 0;
            }
            // The next word is taken as it stands, even when it starts with a dash.
            std::string v = argv[++i];
            if (a == "--home") {
                if (v.empty()) {
                    *error = "--home needs a folder";
                    return 0;
                }
                out->home = v;
            } else if (!ParsePort(v, &out->port)) {
                *error = "--port must be a number from 1 to 65535: " + v;
                return 0;
            }
        } else if (const ToolCommand* t = FindToolCommand(a)) {
            out->tool = t;
            // Leaves i at argc, so the outer loop ends too and the tool's own options are not
            // parsed here.
            for (++i; i < argc; ++i)
                out->tool_args.emplace_back(argv[i]);
        } else {
            *error = "unknown option: " + a;
            return 0;
        }
    }
    // Catches an argument placed before the tool command; words after it are already in tool_args.
    if (out->tool && out->has_arg) {
        *error = std::string(out->tool->name) + " takes no proxy argument: " + out->arg;
        return 0;
    }
    return 1;
}

std::string UsageText() {
    std::string u = "usage: sievomat [--headless] [--home DIR] [--port N] [--log[=full]] [ARG]\n"
                    "       sievomat --help | --version\n";
    for (const ToolCommand* t = kToolCommands; t->name; ++t)
        u += std::string("       sievomat [--home DIR] [--log] ") + t->name + (*t->usage ? " " : "") +
             t->usage + "\n";
    return u;
}

} // namespace sievo
