#include "startup/match_test_cli.h"

#include "config/config_file.h"
#include "filters/blocklist.h"
#include "match/match_test.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace sievo {

namespace {

int Usage(const char* why) {
    std::fprintf(stderr, "sievomat --match-test: %s\nusage: sievomat --match-test %s\n", why,
                 kMatchTestUsage);
    return 2;
}

bool ReadAll(std::FILE* in, std::string* out) {
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        out->append(buf, n);
    return !std::ferror(in);
}

// A decimal number of bytes, at least 1.
bool ParseLimit(const std::string& s, int* out) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    *out = std::atoi(s.c_str());
    return *out >= 1;
}

} // namespace

int MatchTestTool(std::span<const std::string> args) {
    if (args.empty()) return Usage("the expression is missing");
    // Every option fills the window field of the same name.
    MatchTestFields f;
    f.expression = args[0];
    bool limit_given = false;
    std::string config;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool has_value = i + 1 < args.size();
        if (a == "--replace" && has_value) {
            f.has_replacement = true;
            f.replacement = args[++i];
        } else if (a == "--bounds" && has_value) {
            f.has_bounds = true;
            f.bounds = args[++i];
        } else if (a == "--web") {
            f.has_bounds = true;
        } else if (a == "--limit" && has_value) {
            if (!ParseLimit(args[++i], &f.limit)) return Usage("--limit takes a number of bytes");
            limit_given = true;
        } else if (a == "--config" && has_value) {
            config = args[++i];
            if (config.empty()) return Usage("--config takes a configuration file");
        } else if (a == "--profile") {
            f.profile = true;
        } else {
            return Usage(("unknown or incomplete option " + a).c_str());
        }
    }
    // Only the web filter editor has a limit field; header and URL tests reach 32768 bytes.
    if (limit_given && !f.has_bounds) return Usage("--limit needs --bounds or --web");
    if (f.expression.empty()) return Usage("the expression is empty");

    // The window runs inside the program, where $LST finds the lists of the loaded
    // configuration: load the one the proxy would, or the one named.
    InstallBlockListHooks();
    if (!ReadConfig(config.empty() ? DefaultConfigPath() : config, kFullLoad, IdleWait::NoPrompt) &&
        !config.empty())
        return Usage(("cannot read the configuration file " + config).c_str());

    std::string sample;
    if (!ReadAll(stdin, &sample)) return Usage("cannot read the sample from standard input");

    MatchTestResult r = MatchTestRun(f, sample, 1);
    switch (r.outcome) {
    case MatchTestOutcome::ExpressionError:
    case MatchTestOutcome::BoundsError:
        std::fprintf(stderr, "%s\n%s\n", kMatchTestErrorTitle, kMatchTestErrorText);
        return 1;
    case MatchTestOutcome::NoExpression:
        return Usage("the expression is empty");
    case MatchTestOutcome::NoSample:
        r.text = kMatchTestResultHint;
        break;
    case MatchTestOutcome::Shown:
        break;
    }
    std::fwrite(r.text.data(), 1, r.text.size(), stdout);
    // A shell prompt must not stick to the result; a result that ends a line already keeps it.
    if (r.text.empty() || r.text.back() != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace sievo
