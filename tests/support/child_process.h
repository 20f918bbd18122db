#pragma once

// Runs a program for an end-to-end test: its stderr (and stdout) are collected from a pipe
// while the test waits for lines, and it is killed if it outlives the test.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace sievo::test {

inline long long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

class ChildProcess {
public:
    // env: extra "NAME=value" entries, added to (and overriding) ours.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, out[1], 2);
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            bool replaced = false;
            for (const auto& x : env)
                if (s.substr(0, s.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
            if (!replaced) envs.push_back(s);
        }
        envs.insert(envs.end(), env.begin(), env.end());
        std::vector<char*> args, envp;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : envs)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        fd_ = out[0];
    }
    ~ChildProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Waits until the output holds `text`; true when it came within timeout_ms.
    bool WaitForOutput(const std::string& text, int timeout_ms = 10000) {
        long long until = NowMs() + timeout_ms;
        while (output_.find(text) == std::string::npos) {
            long long left = until - NowMs();
            if (left <= 0 || !ReadSome(int(left))) return output_.find(text) != std::string::npos;
        }
        return true;
    }

    // Waits for the exit; returns the exit code, 128+signal, or -1 when it did not end.
    int Wait(int timeout_ms = 10000) {
        long long until = NowMs() + timeout_ms;
        for (;;) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                while (ReadSome(200)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (NowMs() >= until) return -1;
            ReadSome(20);
        }
    }

    void Signal(int sig) { kill(pid_, sig); }
    const std::string& output() const { return output_; }

private:
    // Reads what is there (waiting up to timeout_ms); false at the end of the output.
    bool ReadSome(int timeout_ms) {
        if (fd_ < 0) return false;
        pollfd p{fd_, POLLIN, 0};
        int n = poll(&p, 1, timeout_ms);
        if (n <= 0) return n == 0 && !exited_;
        char buf[4096];
        ssize_t got = read(fd_, buf, sizeof buf);
        if (got <= 0) {
            close(fd_);
            fd_ = -1;
            return false;
        }
        output_.append(buf, size_t(got));
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    bool exited_ = false;
    std::string output_;
};

} // namespace sievo::test
