#pragma once

// Chromium headless driven over its DevTools pipe, for end-to-end tests that act as the user
// does: open an address as if typed, wait for what the page shows, click a button with the
// mouse. Messages are JSON texts ended by a zero byte on fds 3 (to Chromium) and 4 (from it).

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "upstream/base64.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace sievo::test {

// text as a JSON string, quotes included.
inline std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// The string value of "key": in a JSON text (the first one), unescaped; "" when there is none.
// Only the escapes Chromium writes for ASCII text are undone; others stay as written.
inline std::string JsonStringAfter(const std::string& json, const std::string& key) {
    const std::string mark = "\"" + key + "\":\"";
    size_t at = json.find(mark);
    if (at == std::string::npos) return {};
    std::string out;
    for (size_t i = at + mark.size(); i < json.size() && json[i] != '"'; i++) {
        if (json[i] != '\\' || i + 1 >= json.size()) {
            out += json[i];
            continue;
        }
        const char e = json[++i];
        if (e == 'n')
            out += '\n';
        else if (e == 't')
            out += '\t';
        else if (e == 'u' && i + 4 < json.size() && json.compare(i + 1, 2, "00") == 0) {
            out += char(std::stoi(json.substr(i + 3, 2), nullptr, 16));
            i += 4;
        } else
            out += e;
    }
    return out;
}

class ChromiumPipe {
public:
    // Chromium with a fresh profile, using proxy_url for every address (loopback ones too).
    // home: the HOME it runs with (where its NSS database lives); a fresh one when empty.
    explicit ChromiumPipe(const std::string& proxy_url, const std::string& home = "") {
        const std::string chromium = ChromiumPath();
        if (chromium.empty()) return;
        int to[2], from[2];
        if (pipe2(to, O_CLOEXEC) != 0) return;
        if (pipe2(from, O_CLOEXEC) != 0) return;
        // Kept above the numbers the child gets, so that dup2 always clears close-on-exec.
        const int child_in = fcntl(to[0], F_DUPFD_CLOEXEC, 10),
                  child_out = fcntl(from[1], F_DUPFD_CLOEXEC, 10);
        close(to[0]);
        close(from[1]);
        to_ = to[1];
        from_ = from[0];
        std::vector<std::string> argv{chromium,
                                      "--headless",
                                      "--disable-gpu",
                                      "--no-first-run",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync",
                                      "--user-data-dir=" + profile_.path(),
                                      "--proxy-server=" + proxy_url,
                                      "--proxy-bypass-list=<-loopback>",
                                      "--remote-debugging-pipe"};
        if (geteuid() == 0) argv.push_back("--no-sandbox");
        argv.push_back("about:blank");
        const std::string log = profile_.path() + "/chromium.log";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawn_file_actions_adddup2(&fa, child_in, 3);
        posix_spawn_file_actions_adddup2(&fa, child_out, 4);
        std::vector<std::string> envs{"HOME=" + (home.empty() ? home_.path() : home)};
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("HOME=", 0) != 0) envs.push_back(*e);
        std::vector<char*> args, envp;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : envs)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(child_in);
        close(child_out);
        if (pid_ <= 0) return;
        const std::string created = Call("Target.createTarget", "{\"url\":\"about:blank\"}");
        const std::string target = JsonStringAfter(created, "targetId");
        if (target.empty()) return;
        session_ = JsonStringAfter(
            Call("Target.attachToTarget", "{\"targetId\":" + JsonQuote(target) + ",\"flatten\":true}"),
            "sessionId");
    }
    ~ChromiumPipe() {
        if (pid_ <= 0) return;
        if (!Call("Browser.close", "{}", false, 5000).empty()) {
            for (long long until = NowMs() + 5000; NowMs() < until;) {
                if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(to_);
        close(from_);
    }
    ChromiumPipe(const ChromiumPipe&) = delete;
    ChromiumPipe& operator=(const ChromiumPipe&) = delete;

    // True once a page is there to drive.
    bool ready() const { return !session_.empty(); }
    // What Chromium wrote to its stdout and stderr.
    std::string Log() const { return ReadFile(profile_.path() + "/chromium.log"); }

    // Opens the address as the user does when typing it.
    bool Open(const std::string& url) {
        return !Call("Page.navigate", "{\"url\":" + JsonQuote(url) + ",\"transitionType\":\"typed\"}")
                    .empty();
    }
    // The value of a script expression in the page, as a string ("" on failure).
    std::string Eval(const std::string& expression) {
        const std::string answer =
            Call("Runtime.evaluate",
                 "{\"expression\":" + JsonQuote("String(" + expression + ")") + ",\"returnByValue\":true}");
        return JsonStringAfter(answer, "value");
    }
    // Waits until the expression gives "true"; false when it did not within the time.
    bool WaitUntil(const std::string& expression, int timeout_ms = 15000) {
        for (long long until = NowMs() + timeout_ms; NowMs() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(50)))
            if (Eval(expression) == "true") return true;
        return false;
    }
    // A left click with the mouse in the middle of the first element the selector finds, once
    // the page has loaded.
    bool Click(const std::string& selector) {
        // Laid out in full first: a style sheet that arrives later would move the element.
        if (!WaitUntil("document.readyState === 'complete'")) return false;
        const std::string at = Eval("(() => { const e = document.querySelector(" + JsonQuote(selector) +
                                    "); if (!e) return ''; const r = e.getBoundingClientRect();"
                                    " return (r.left + r.width / 2) + ',' + (r.top + r.height / 2); })()");
        const size_t comma = at.find(',');
        if (comma == std::string::npos) return false;
        const std::string xy = "\"x\":" + at.substr(0, comma) + ",\"y\":" + at.substr(comma + 1);
        for (const char* type : {"mousePressed", "mouseReleased"})
            if (Call("Input.dispatchMouseEvent", std::string("{\"type\":\"") + type + "\"," + xy +
                                                     ",\"button\":\"left\",\"clickCount\":1}")
                    .empty())
                return false;
        return true;
    }

    // A PNG of the page as it shows now, written to png (its folders made); false on failure.
    bool Screenshot(const std::string& png) {
        std::string bytes;
        const std::string answer = Call("Page.captureScreenshot", "{\"format\":\"png\"}");
        if (!Base64Decode(JsonStringAfter(answer, "data"), &bytes) || bytes.empty()) return false;
        std::filesystem::create_directories(std::filesystem::path(png).parent_path());
        std::ofstream out(png, std::ios::binary);
        return bool(out.write(bytes.data(), std::streamsize(bytes.size())));
    }

private:
    // Sends a command (to the page unless to_page is false) and returns its answer, "" when
    // none came in time or it was an error.
    std::string Call(const std::string& method, const std::string& params, bool to_page = true,
                     int timeout_ms = 15000) {
        const int id = ++next_id_;
        std::string message =
            "{\"id\":" + std::to_string(id) + ",\"method\":" + JsonQuote(method) + ",\"params\":" + params;
        if (to_page && !session_.empty()) message += ",\"sessionId\":" + JsonQuote(session_);
        message += "}";
        message += '\0';
        for (size_t sent = 0; sent < message.size();) {
            const ssize_t n = write(to_, message.data() + sent, message.size() - sent);
            if (n <= 0) return {};
            sent += size_t(n);
        }
        const std::string mine = "{\"id\":" + std::to_string(id) + ",";
        for (long long until = NowMs() + timeout_ms;;) {
            for (size_t end; (end = inbox_.find('\0')) != std::string::npos;) {
                std::string one = inbox_.substr(0, end);
                inbox_.erase(0, end + 1);
                if (one.rfind(mine, 0) == 0) return one.rfind(mine + "\"error\"", 0) == 0 ? "" : one;
            }
            const long long left = until - NowMs();
            pollfd p{from_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, int(left)) <= 0) return {};
            char buf[65536];
            const ssize_t got = read(from_, buf, sizeof buf);
            if (got <= 0) return {};
            inbox_.append(buf, size_t(got));
        }
    }

    TempDir profile_, home_;
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    int next_id_ = 0;
    std::string session_, inbox_;
};

} // namespace sievo::test
