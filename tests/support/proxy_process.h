#pragma once

// The real sievomat program on a free loopback port, headless, logging into a file (a pipe
// that nobody reads could fill up and stall the program).

#include "support/child_process.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sievo::test {

class ProxyProcess {
public:
    // env: more "NAME=value" entries for the program (a PATH with stand-ins for the programs it
    // starts, say); prelude: shell commands run before the program starts, such as "ulimit -n 256;";
    // files: more files for the program folder (name, contents); ready_ms: how long start-up may take.
    explicit ProxyProcess(const std::string& config = "", const std::vector<std::string>& env = {},
                          const std::string& prelude = "",
                          const std::vector<std::pair<std::string, std::string>>& files = {},
                          int ready_ms = 10000)
        : port_(FreePort()) {
        home_.Write("default.cfg", config);
        for (const auto& [name, text] : files)
            home_.Write(name, text);
        // The html folder lives in the program folder, which --home names.
        for (const char* folder : {"/html", "/help"})
            std::filesystem::copy(std::string(SIEVOMAT_BIN_DIR) + folder, home_.path() + folder,
                                  std::filesystem::copy_options::recursive);
        log_ = run_.path() + "/proxy.log";
        std::vector<std::string> environment{"HOME=" + home_.path(), "XDG_RUNTIME_DIR=" + run_.path()};
        environment.insert(environment.end(), env.begin(), env.end());
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c", prelude + "exec \"$0\" \"$@\" >" + log_ + " 2>&1",
                                     std::string(SIEVOMAT_BIN_DIR) + "/sievomat", "--headless", "--log=full",
                                     "--home", home_.path(), "--port", std::to_string(port_)},
            environment);
        ready_ = WaitForOutput("Listening on port " + std::to_string(port_), ready_ms);
    }
    ~ProxyProcess() { Stop(); }

    bool ready() const { return ready_; }
    // The program folder (--home).
    const TempDir& home() const { return home_; }
    int port() const { return port_; }
    std::string ProxyUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // What the program wrote so far.
    std::string Output() const { return ReadFile(log_); }
    bool WaitForOutput(const std::string& text, int timeout_ms = 10000) const {
        for (long long until = NowMs() + timeout_ms;;
             std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            if (Output().find(text) != std::string::npos) return true;
            if (NowMs() >= until) return false;
        }
    }
    // Ends the program with SIGTERM; its exit code (0 for a clean stop).
    int Stop() {
        if (!process_ || stopped_) return exit_;
        stopped_ = true;
        process_->Signal(SIGTERM);
        exit_ = process_->Wait(15000);
        return exit_;
    }
    // Stop(): a clean stop ends with 0 and leaves no sanitizer report in the output.
    ::testing::AssertionResult StoppedCleanly() {
        const int code = Stop();
        const std::string out = Output();
        if (code != 0) return ::testing::AssertionFailure() << "exit code " << code << "\n" << out;
        if (!SanitizersQuiet(out)) return ::testing::AssertionFailure() << "sanitizer report\n" << out;
        return ::testing::AssertionSuccess();
    }

private:
    TempDir home_, run_;
    std::string log_;
    int port_;
    bool ready_ = false;
    bool stopped_ = false;
    int exit_ = -1;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace sievo::test
